// Jobs, a cancel from another thread, file sizes and a progress view that
// shows nothing, for the transfer tests.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "conprofile.h"
#include "sandbox.h"
#include "transjob.h"
#include "transprogress.h"

namespace transfer_helpers {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An anonymous, passive profile for a server on 127.0.0.1: one attempt, no
// delay.
inline CConProfile LoopbackProfile(const char* name, std::uint16_t port) {
    CConProfile p(name);
    p.m_strHost = "127.0.0.1";
    p.m_nPort = port;
    p.m_strLogin = "anonymous";
    p.m_strPassword = "guest@example.test";
    p.m_bPasvMode = TRUE;
    p.m_nRetries = 1;
    p.m_nRetryDelay = 0;
    return p;
}

// A job as the constructors make it, without an entry or a local file.
inline std::unique_ptr<CTransJob> MakeJob(const std::string& name, const std::string& from, const std::string& to,
                                   ULONGLONG size, bool upload, bool ascii = false) {
    auto job = std::make_unique<CTransJob>("/");
    job->m_bMarker = FALSE;
    job->m_strName = name;
    job->m_strFrom = from;
    job->m_strTo = to;
    job->m_dwSize = size;
    job->m_bUpload = upload ? TRUE : FALSE;
    job->m_bAscii = ascii ? TRUE : FALSE;
    job->m_date.SetStatus(COleDateTime::invalid);
    return job;
}

// Sets an event from another thread once a condition holds, and notes when.
class SetWhen {
public:
    SetWhen(HANDLE event, std::function<bool()> cond)
        : m_thread([this, event, cond = std::move(cond)] {
              if (WaitFor([&] { return m_done.load() || cond(); }, 30s) && !m_done.load()) {
                  m_setAt = Clock::now().time_since_epoch().count();
                  SetEvent(event);
              }
          }) {}
    ~SetWhen() {
        m_done = true;
        m_thread.join();
    }
    bool fired() const { return m_setAt.load() != 0; }
    Clock::time_point setAt() const { return Clock::time_point(Clock::duration(m_setAt.load())); }

private:
    std::atomic<bool> m_done{false};
    std::atomic<Clock::rep> m_setAt{0};
    std::thread m_thread;
};

inline ULONGLONG SizeOf(const fs::path& p) {
    std::error_code ec;
    const auto n = fs::file_size(p, ec);
    return ec ? 0 : n;
}

// A socket file at the path, bound by a socket that lives as long as this.
class SocketFile {
public:
    explicit SocketFile(const fs::path& path) : m_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string text = path.string();
        m_bound = m_fd >= 0 && text.size() < sizeof address.sun_path;
        if (m_bound) {
            text.copy(address.sun_path, text.size());
            m_bound = ::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        }
    }
    ~SocketFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    SocketFile(const SocketFile&) = delete;
    SocketFile& operator=(const SocketFile&) = delete;
    bool bound() const { return m_bound; }

private:
    int m_fd;
    bool m_bound = false;
};

// A progress dialog's view that shows nothing.
struct SilentProgressView : IProgressView {
    void Show() override {}
    void Hide() override {}
    void SetTexts(const ProgressTexts&) override {}
    void SetCaption(const CString&) override {}
    void SetRange(int) override {}
    void SetPosition(int) override {}
    void SetDirection(ProgressDirection) override {}
    void Destroy() override {}
};

}  // namespace transfer_helpers

using transfer_helpers::LoopbackProfile;
using transfer_helpers::MakeJob;
using transfer_helpers::SetWhen;
using transfer_helpers::SilentProgressView;
using transfer_helpers::SizeOf;
