// CTransManDlg: the Transfer Manager, a modeless window of its own listing
// every background transfer of g_transQueue, one row per job (markers get
// none): item, site, from, to, status and, while the job is Active, its
// progress and rate. Its menu cancels pending jobs and puts ended ones back
// into the queue. Closing it only hides it; its owner destroys it.
//
// The list is virtual: rows live in a store of their own, found by job
// through a hash map and never removed, with each row's texts cached, so a
// refresh walks the queue and repaints only the rows that changed. Job fields
// are read only inside the queue's walk, under its lock; state changes go
// through CTransQueue::ChangeState, and only for jobs the queue still lists.
#pragma once

#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/timer.h>

#include <chrono>
#include <functional>
#include <memory>

class wxImageList;
class wxMenu;
class CTransRowStore;

class CTransManDlg : public wxFrame {
public:
    enum { IDC_LIST = 1050 };
    enum : int {
        ID_EDIT_SELECT_ALL = 32842,
        ID_EDIT_INVERT_SELECTION = 32843,
        ID_TRANSFER_CANCEL = 32852,
        ID_TRANSFER_RESUBMIT = 32853,
    };
    // Refreshes that UpdateList asks for come at most this often; the first
    // after a quiet spell comes at once.
    static constexpr std::chrono::milliseconds kRefreshInterval{100};

    // Creates the window and shows it. It has no owner window.
    explicit CTransManDlg(wxWindow* parent);
    ~CTransManDlg() override;

    // Brings the rows up to date with g_transQueue, visible or hidden.
    void UpdateList();
    // Shows the window in the normal state, raised, the list focused.
    void ShowAgain();

    // The commands of menu 163 and of the pop-up.
    void OnEditSelectAll();
    void OnEditInvertSelection();
    void OnTransferCancel();
    void OnTransferResubmit();
    // A right-click at a screen point: the Transfer pop-up when it hits a
    // row and some row is selected.
    void OnRclickList(const wxPoint& screen);

    // The row showing the job, or -1.
    long FindRow(const void* job) const;
    // How many times the rows were brought up to date.
    int GetRefreshCount() const { return m_nRefreshes; }
    // Test seam: shows the pop-up (client position) in place of PopupMenu.
    std::function<void(wxMenu& menu, const wxPoint& pos)> m_showPopup;

    wxListCtrl* m_list = nullptr;
    wxImageList* m_pStateImages = nullptr;

private:
    void RefreshRows();
    void StoreRect();
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);

    std::unique_ptr<CTransRowStore> m_rows;
    wxTimer m_refreshTimer;
    std::chrono::steady_clock::time_point m_lastRefresh;
    int m_nRefreshes = 0;
};
