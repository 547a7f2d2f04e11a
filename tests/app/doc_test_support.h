// Helpers of the document's tests: an environment variable set for one
// test, views that record their hints, the main window that hands the
// folder messages to the document, and the scripted server's login.
#pragma once

#include <stdlib.h>

#include <functional>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

#include "corvanedoc.h"
#include "ftp_servers.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "mainwnd.h"
#include "msgqueue.h"
#include "transfer_helpers.h"
#include "view.h"

namespace doc_test {

inline constexpr const char* kPassword = "guest@example.test";

// The shared loopback profile with the anonymous flag the documents' sites use.
inline CConProfile AnonymousLoopback(const char* name, std::uint16_t port) {
    CConProfile p = transfer_helpers::LoopbackProfile(name, port);
    p.m_bAnonLogin = TRUE;
    return p;
}

// One environment variable set for a test and restored after it.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : m_name(name) {
        if (const char* old = getenv(name)) m_old = old;
        Set(value);
    }
    ~ScopedEnv() { Set(m_old); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void Set(const std::optional<std::string>& value) {
        if (value) setenv(m_name, value->c_str(), 1);
        else unsetenv(m_name);
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// A view that writes what it is told into a shared record:
// "<view> <hint> <folder path or ->".
class FakeView : public CView {
public:
    FakeView(std::string name, std::vector<std::string>& seen) : m_name(std::move(name)), m_seen(seen) {}
    void OnUpdate(CView*, LPARAM hint, CFTPDir* folder) override {
        m_seen.push_back(m_name + " " + std::to_string(hint) + " " + (folder ? folder->GetPath().str() : "-"));
        if (m_onUpdate) m_onUpdate();
    }
    std::function<void()> m_onUpdate;

private:
    std::string m_name;
    std::vector<std::string>& m_seen;
};

// The main window of the tests, on the test thread: it hands the folder
// messages to the document as the frame does.
class DocWindow : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM, LPARAM lParam) override {
        if (message == WM_FOLDERLISTED) {
            m_listed.push_back(reinterpret_cast<CFTPDir*>(lParam));
            if (m_onListed) m_onListed(reinterpret_cast<CFTPDir*>(lParam));
            if (m_doc) m_doc->OnFolderUpdated(reinterpret_cast<CFTPDir*>(lParam));
        } else if (message == WM_DESCRIPTIONSLOADED) {
            if (m_doc) m_doc->OnFolderContentsChanged(reinterpret_cast<CFTPDir*>(lParam));
        } else if (message == WM_REFRESHFOLDER) {
            if (m_doc) m_doc->RefreshFolder(reinterpret_cast<LPCTSTR>(lParam));
        } else if (message == WM_CONNECTFAILED) {
            if (m_doc) m_doc->OnConnectFailed();
        }
        return 0;
    }
    CCorvaneDoc* m_doc = nullptr;
    std::vector<CFTPDir*> m_listed;
    std::function<void(CFTPDir*)> m_onListed;  // before the document hears of it
};

inline FtpScript& Login(FtpScript& s) {
    return s.send("220 Hi\r\n")
        .expect("USER anonymous")
        .send("331 Password\r\n")
        .expect(std::string("PASS ") + kPassword)
        .send("230 In\r\n")
        .expect("SYST")
        .send("215 UNIX Type: L8\r\n");
}

inline std::vector<std::string> Names(const CFTPDir* folder) {
    std::vector<std::string> names;
    for (const CFTPItem* item : folder->GetEntries()->m_items) names.push_back(item->GetName().str());
    return names;
}

}  // namespace doc_test
