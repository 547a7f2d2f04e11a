// Go To Folder and Confirm File Delete under Xvfb: the list of cached paths,
// what OK and Cancel give back, the keys and the run-time caption.
#include <gtest/gtest.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "archienotfounddlg.h"
#include "confirmdeletedlg.h"
#include "dialog_test_support.h"
#include "ftpdir.h"
#include "gotodlg.h"
#include "uiquestion.h"

namespace {

// Everything the dialog points at lives in the fixture, because the tests read m_strFolder after
// the modal loop has ended. The dialog gets the address of m_folders, whose entries are raw
// pointers into m_owned.
class GoToDlgTest : public ::testing::Test {
protected:
    void Cache(std::initializer_list<const char*> paths) {
        for (const char* path : paths) {
            // A growing m_owned moves its unique_ptrs but not the directories they own, so the raw
            // pointers already in m_folders stay valid.
            m_owned.push_back(std::make_unique<CFTPDir>(nullptr, path));
            m_folders.push_back(m_owned.back().get());
        }
    }
    // Opens the dialog over the cache, runs act, and gives the list's items.
    std::vector<std::string> Run(const std::function<void(CGoToDlg&)>& act, int* rc = nullptr) {
        // Replaces the dialog of an earlier Run, so a test must check that one's fields before it
        // calls Run again.
        m_dlg = MakeOnUi<CGoToDlg>([&] { return new CGoToDlg(&m_folders, nullptr); });
        std::vector<std::string> items;
        const int result = RunModal<CGoToDlg>(*m_dlg, [&](CGoToDlg& d) {
            // The items are copied before act runs, since act edits the combo box and ends the
            // dialog.
            for (const wxString& item : d.m_cbFolders->GetStrings()) items.push_back(item.utf8_string());
            act(d);
        });
        if (rc) *rc = result;
        return items;
    }

    // Members are destroyed in reverse order, so the dialog goes first, then the pointer list,
    // then the directories.
    std::vector<std::unique_ptr<CFTPDir>> m_owned;
    std::vector<CFTPDir*> m_folders;
    UiPtr<CGoToDlg> m_dlg;
};

TEST_F(GoToDlgTest, ListsEachPathOnceSortedSpelledAsFirstCached) {
    // Three of the five paths differ only in case. They become one item, spelled "/pub/Linux/" as
    // in the first of them, which leaves three items in the list.
    Cache({"/pub/Linux/", "/home/alice/", "/PUB/linux/", "/pub/linux/", "/"});
    int focus = 0;
    const auto items = Run([&](CGoToDlg& d) {
        focus = FocusIdIn(&d);
        EXPECT_EQ(d.m_cbFolders->GetValue(), "");
        EXPECT_EQ(TabOrder(&d), (std::vector<int>{104, wxID_OK, wxID_CANCEL}));
        ExpectTextsFit(&d);
        Click(d.FindWindow(wxID_CANCEL));
    });
    EXPECT_EQ(items, (std::vector<std::string>{"/", "/home/alice/", "/pub/Linux/"}));
    EXPECT_EQ(focus, 104) << "the combo box has the focus";
}

TEST_F(GoToDlgTest, OkGivesTheTextAsTypedOrPickedUnchecked) {
    struct Case {
        const char* typed;  // nullptr: pick the second item
        const char* folder;
    };
    // Cached in reverse order on purpose: index 1 is "/b/" only in the sorted list, while in the
    // cache it is "/a/".
    Cache({"/b/", "/a/"});
    // Empty text and backslashes must come back unchanged: OK neither refuses nor normalises what
    // was typed.
    for (const Case& c : {Case{"", ""}, Case{"\\pub\\new folder\\", "\\pub\\new folder\\"}, Case{nullptr, "/b/"}}) {
        int rc = 0;
        Run(
            [&](CGoToDlg& d) {
                if (c.typed)
                    d.m_cbFolders->SetValue(c.typed);
                else
                    d.m_cbFolders->SetSelection(1);
                PressKey(&d, WXK_RETURN);
            },
            &rc);
        EXPECT_EQ(rc, IDOK);
        EXPECT_EQ(m_dlg->m_strFolder, c.folder);
    }
}

TEST_F(GoToDlgTest, EmptyCacheStillTakesATypedPathAndCancelGivesNothing) {
    int rc = 0;
    const auto items = Run(
        [](CGoToDlg& d) {
            // The result expected below is IDCANCEL, from the Escape, so Alt+O must not act as the
            // OK button.
            PressKey(&d, 'O', wxMOD_ALT);
            d.m_cbFolders->SetValue("/srv/ftp");
            PressKey(&d, WXK_ESCAPE);
        },
        &rc);
    EXPECT_TRUE(items.empty());
    EXPECT_EQ(rc, IDCANCEL);
    // The combo box held "/srv/ftp" when Escape was pressed, so this shows that Cancel does not
    // copy the text to m_strFolder.
    EXPECT_EQ(m_dlg->m_strFolder, "");

    Run(
        [](CGoToDlg& d) {
            d.m_cbFolders->SetValue("/srv/ftp");
            Click(d.FindWindow(wxID_OK));
        },
        &rc);
    EXPECT_EQ(rc, IDOK);
    EXPECT_EQ(m_dlg->m_strFolder, "/srv/ftp");
}

// --- Confirm File Delete ---

TEST(ConfirmDeleteDlg, YesIsOkAndNoEscapeCloseAreCancel) {
    struct Way {
        const char* name;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*act)(CConfirmDeleteDlg&);
        int rc;
    };
    const Way ways[] = {
        {"Yes", [](CConfirmDeleteDlg& d) { Click(d.FindWindow(wxID_OK)); }, IDOK},
        {"Enter", [](CConfirmDeleteDlg& d) { PressKey(&d, WXK_RETURN); }, IDOK},
        {"No", [](CConfirmDeleteDlg& d) { Click(d.FindWindow(wxID_CANCEL)); }, IDCANCEL},
        {"Escape", [](CConfirmDeleteDlg& d) { PressKey(&d, WXK_ESCAPE); }, IDCANCEL},
        {"Close", [](CConfirmDeleteDlg& d) { d.Close(); }, IDCANCEL},
    };
    for (const Way& way : ways) {
        // A new dialog for each way, so that no result or state of the previous one can pass for
        // this one's.
        auto dlg =
            MakeOnUi<CConfirmDeleteDlg>([] { return new CConfirmDeleteDlg("Confirm Multiple File Delete", nullptr); });
        // The caption goes to the constructor, but the message is a field that has to be filled in
        // before the modal loop starts.
        dlg->m_strMessage = "Are you sure you want to delete these 3 items?";
        EXPECT_EQ(RunModal<CConfirmDeleteDlg>(*dlg, way.act), way.rc) << way.name;
    }
}

TEST(ConfirmDeleteDlg, ShowsCaptionAndMessageAsGivenWithYesFocused) {
    // A long name with "&" in it: shown literally, and the box grows to fit.
    const CString message =
        "Are you sure you want to delete 'R&D budget for the year two thousand and "
        "twenty-seven, final version, really final, checked by everyone in the "
        "department twice and then once more by the head of the department, who said that it was "
        "not final at all and that the whole thing had to be done again from the start.xlsx'?";
    auto dlg = MakeOnUi<CConfirmDeleteDlg>([] { return new CConfirmDeleteDlg("Confirm File Delete", nullptr); });
    dlg->m_strMessage = message;
    wxString title, shown;
    int focus = 0;
    RunModal<CConfirmDeleteDlg>(*dlg, [&](CConfirmDeleteDlg& d) {
        title = d.GetTitle();
        // GetLabelText removes mnemonic marks and turns "&&" back into "&". The "R&D" of the
        // message therefore survives only if the dialog escaped it for the label; unescaped, it
        // would read "RD" here.
        shown = static_cast<wxStaticText*>(d.FindWindow(12295))->GetLabelText();
        focus = FocusIdIn(&d);
        EXPECT_EQ(d.FindWindow(wxID_OK)->GetLabel(), "&Yes");
        EXPECT_EQ(d.FindWindow(wxID_CANCEL)->GetLabel(), "&No");
        EXPECT_EQ(TabOrder(&d), (std::vector<int>{wxID_OK, wxID_CANCEL}));
        ExpectTextsFit(&d);
        PressKey(&d, WXK_ESCAPE);
    });
    EXPECT_EQ(title, "Confirm File Delete");
    // The message has no line breaks of its own, so those in the label come from wrapping. Turning
    // them back into spaces makes the two comparable.
    shown.Replace("\n", " ");
    EXPECT_EQ(shown, message.c_str());
    EXPECT_EQ(focus, wxID_OK);
}

}  // namespace

TEST(ArchieNotFoundDlg, ShowsTheHomePageReadOnlyAndYesIsOk) {
    struct Way {
        const char* name;
        void (*act)(CArchieNotFoundDlg&);
        int rc;
    };
    const Way ways[] = {
        {"Enter", [](CArchieNotFoundDlg& d) { PressKey(&d, WXK_RETURN); }, IDOK},
        {"No", [](CArchieNotFoundDlg& d) { Click(d.FindWindow(wxID_CANCEL)); }, IDCANCEL},
        {"Escape", [](CArchieNotFoundDlg& d) { PressKey(&d, WXK_ESCAPE); }, IDCANCEL},
    };
    for (const Way& way : ways) {
        auto dlg = MakeOnUi<CArchieNotFoundDlg>(
            [] { return new CArchieNotFoundDlg("http://archie.example/", nullptr); });
        const int rc = RunModal<CArchieNotFoundDlg>(*dlg, [&](CArchieNotFoundDlg& d) {
            // The cast is unchecked: it relies on the control with this id being a wxTextCtrl.
            auto* page = static_cast<wxTextCtrl*>(d.FindWindow(CArchieNotFoundDlg::IDC_HOME_PAGE));
            EXPECT_EQ(page->GetValue(), "http://archie.example/") << way.name;
            EXPECT_FALSE(page->IsEditable()) << way.name;
            EXPECT_EQ(d.GetTitle(), "fpArchie Not Found");
            ExpectTextsFit(&d);
            // Comes last because it ends the dialog; the checks above need it open.
            way.act(d);
        });
        EXPECT_EQ(rc, way.rc) << way.name;
    }
}
