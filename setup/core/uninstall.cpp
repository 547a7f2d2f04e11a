#include "uninstall.h"

#include <dirent.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

#include "helpers.h"
#include "registration.h"
#include "reghelpers.h"
#include "registry.h"

namespace {

constexpr const char* kCommandWord = "/uninstall";
constexpr const char* kSettingsKey = "Software\\Corvane\\Corvane\\Settings";

std::string WithoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

std::string Canonical(const std::string& path) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return "";
    std::string out = resolved;
    free(resolved);
    return out;
}

// The entries of a folder other than "." and "..", sorted.
std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string DataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string base = data && data[0] == '/' ? std::string(data) : WithoutSlash(GetHomeDir().str()) + "/.local/share";
    base = WithoutSlash(base);
    return (base == "/" ? std::string() : base) + "/corvane";
}

// The program an Exec value starts: the string escapes undone, then the first
// argument with its quoting removed.
std::string ExecProgram(const std::string& exec) {
    std::string value;
    for (size_t i = 0; i < exec.size(); ++i) {
        if (exec[i] != '\\' || i + 1 == exec.size()) {
            value += exec[i];
            continue;
        }
        const char c = exec[++i];
        value += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
    }
    std::string program;
    if (!value.empty() && value[0] == '"') {
        size_t i = 1;
        for (; i < value.size() && value[i] != '"'; ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            program += value[i];
        }
        if (i == value.size()) return "";  // no closing quote
    } else {
        program = value.substr(0, value.find(' '));
    }
    std::string out;
    for (size_t i = 0; i < program.size(); ++i) {
        out += program[i];
        if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') ++i;
    }
    return out;
}

// The desktop entry at path starts the program of this installation.
bool EntryNamesFolder(const std::string& path, const std::string& folder) {
    const std::string program = ExecProgram(ReadDesktopEntryExec(path));
    const size_t slash = program.rfind('/');
    if (slash == std::string::npos || program.substr(slash + 1) != kProgramFile) return false;
    return Canonical(program.substr(0, slash + 1)) == folder;
}

CString AppPathSetting() {
    CString value;
    UniqueRegKey key(OpenRegKeyPath(HKEY_CURRENT_USER, kSettingsKey));
    if (key) ReadRegString(key.get(), "AppPath", value);
    return value;
}

class Remover {
public:
    explicit Remover(UninstallReport& report) : m_report(report) {}

    void File(const std::string& path) {
        if (!Exists(path)) return;
        if (unlink(path.c_str()) == 0) m_report.removed.push_back(CString(path));
        else m_report.failures.push_back(CString(path));
    }

    // Removes the folder when it is empty; false when it is not.
    bool EmptyFolder(const std::string& path) {
        if (!IsFolder(path)) return true;
        if (rmdir(path.c_str()) == 0) {
            m_report.removed.push_back(CString(path));
            return true;
        }
        return false;
    }

    void KeyTree(HKEY root, const char* parent, const char* name) {
        const std::string path = std::string(parent) + "\\" + name;
        UniqueRegKey present(OpenRegKeyPath(root, path.c_str()));
        if (!present) return;
        present.reset();
        UniqueRegKey key(OpenRegKeyPath(root, parent));
        if (key && DeleteRegKeyTree(key.get(), name)) return;
        m_report.failures.push_back(CString(std::string(RootName(root)) + "\\" + path));
    }

    void Value(HKEY root, const char* keyPath, const char* name) {
        UniqueRegKey key(OpenRegKeyPath(root, keyPath));
        if (!key) return;
        const LONG rc = RegDeleteValue(key.get(), name);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            m_report.failures.push_back(CString(std::string(RootName(root)) + "\\" + keyPath + ", value " + name));
    }

    void Failure(const std::string& what) { m_report.failures.push_back(CString(what)); }

    static const char* RootName(HKEY root) {
        if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
        if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
        return "HKEY_CURRENT_USER";
    }

private:
    UninstallReport& m_report;
};

void Show(const UninstallEnvironment& environment, const CString& text, SetupMessageKind kind) {
    if (environment.message) environment.message(text, kind);
}

CString ClosingMessage(const UninstallReport& report) {
    if (report.leftovers.empty() && report.failures.empty()) return "Corvane has successfully been uninstalled!";
    CString text = "Corvane has been uninstalled.";
    if (!report.leftovers.empty()) {
        text += "\r\n\r\nUninstall has detected files that were not installed or created by Corvane:\r\n";
        for (const CString& path : report.leftovers) text += "\r\n" + path;
        text += "\r\n\r\nThese files and their folders were kept; remove them yourself when you no longer need them.";
    }
    if (!report.failures.empty()) {
        text += "\r\n\r\nThese items could not be removed:\r\n";
        for (const CString& item : report.failures) text += "\r\n" + item;
    }
    return text;
}

void RemoveEverything(const std::string& folder, const UninstallEnvironment& environment, UninstallReport& report) {
    Remover remove(report);

    // The desktop entries first, while the program they name still exists.
    const std::string applications = ApplicationsFolder();
    for (const std::string& entry : {DesktopShortcutFolder() + "/" + kShortcutEntryName,
                                     applications + "/" + kShortcutEntryName}) {
        if (EntryNamesFolder(entry, folder)) remove.File(entry);
    }
    const std::string handler = applications + "/" + kUrlHandlerEntryName;
    const bool handlerOurs = EntryNamesFolder(handler, folder);
    if (handlerOurs) remove.File(handler);
    if ((handlerOurs || !Exists(handler)) &&
        !RemoveDefaultApplication(MimeAppsListPath(), kFtpUrlType, kUrlHandlerEntryName))
        remove.Failure("Default handler of ftp URLs in " + MimeAppsListPath());

    remove.KeyTree(HKEY_CURRENT_USER, "Software", "Corvane");
    remove.KeyTree(HKEY_CLASSES_ROOT, "CLSID", kCopyHookClassId);
    remove.KeyTree(HKEY_CLASSES_ROOT, "Directory\\shellex\\CopyHookHandlers", "Corvane");
    remove.Value(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved",
                 kCopyHookClassId);
    remove.KeyTree(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", "Corvane");

    for (const CString& name : InstalledProgramFiles()) remove.File(folder + "/" + name.str());
    const std::string system =
        WithoutSlash((environment.systemFolder.IsEmpty() ? GetSystemDir() : environment.systemFolder).str());
    if (!system.empty()) {
        remove.File(system + "/" + kCopyHookLibrary);
        remove.EmptyFolder(system);
    }

    // The profiles' folder caches, only where the program keeps them.
    const std::string data = DataFolder();
    struct stat dataStat {};
    if (lstat(data.c_str(), &dataStat) == 0 && S_ISDIR(dataStat.st_mode) && dataStat.st_uid == geteuid()) {
        for (const std::string& name : FolderEntries(data)) {
            const std::string path = data + "/" + name;
            struct stat st {};
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dat") == 0 && lstat(path.c_str(), &st) == 0 &&
                S_ISREG(st.st_mode))
                remove.File(path);
        }
        for (const std::string& name : FolderEntries(data)) report.leftovers.push_back(CString(data + "/" + name));
        remove.EmptyFolder(data);
    }

    for (const std::string& name : FolderEntries(folder)) report.leftovers.push_back(CString(folder + "/" + name));
    if (!remove.EmptyFolder(folder) && FolderEntries(folder).empty()) remove.Failure(folder);

    if (!environment.ownFile.IsEmpty()) remove.File(environment.ownFile.str());
}

}  // namespace

const std::vector<CString>& InstalledProgramFiles() {
    static const std::vector<CString> files{kProgramFile, "kivo.html", kReadmeFile, "libkivores.so", "kivo-setup"};
    return files;
}

bool IsUninstallCommand(const CString& commandLine) {
    const std::string& text = commandLine.str();
    return CString(text.substr(0, text.find(' '))).CompareNoCase(kCommandWord) == 0;
}

bool ParseUninstallCommand(const CString& commandLine, UninstallHandOver& out) {
    const std::string& text = commandLine.str();
    const size_t wordEnd = text.find(' ');
    if (wordEnd == std::string::npos || !IsUninstallCommand(commandLine)) return false;
    const size_t fdEnd = text.find(' ', wordEnd + 1);
    if (fdEnd == std::string::npos) return false;
    const std::string number = text.substr(wordEnd + 1, fdEnd - wordEnd - 1);
    if (number.empty() || number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::string folder = text.substr(fdEnd + 1);
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    out.pidfd = std::atoi(number.c_str());
    out.folder = CString(folder);
    return true;
}

CString CheckHandOverDescriptor(int pidfd, pid_t expectedCaller, UninstallOutcome* outcome) {
    auto refuse = [&](UninstallOutcome why, const CString& text) {
        if (outcome) *outcome = why;
        return text;
    };
    CString text;
    std::ifstream info("/proc/self/fdinfo/" + std::to_string(pidfd));
    std::string line;
    bool found = false;
    long pid = 0;
    while (pidfd >= 0 && std::getline(info, line)) {
        if (line.rfind("Pid:", 0) == 0) {
            found = true;
            pid = std::strtol(line.c_str() + 4, nullptr, 10);
            break;
        }
    }
    if (!found) {
        text.Format("The descriptor %d handed over to the uninstall is not a process descriptor.", pidfd);
        return refuse(UninstallOutcome::NotAPidfd, text);
    }
    if (pid > 0 && pid == expectedCaller) return CString();
    // A process that has already ended can no longer be told apart, and
    // nothing waits for it.
    pollfd p{pidfd, POLLIN, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) return CString();
    text.Format("The descriptor %d handed over to the uninstall names process %ld, not the program that started "
                "the uninstall.",
                pidfd, pid);
    return refuse(UninstallOutcome::NotTheCaller, text);
}

CString CheckInstallFolder(const CString& folderText) {
    const std::string folder = folderText.str();
    CString text;
    if (folder.empty()) return "No installation folder was given to the uninstall.";
    if (folder[0] != '/') {
        text.Format("The installation folder %s is not an absolute path.", folder.c_str());
        return text;
    }
    if (folder == "/") return "The installation folder cannot be the root folder /.";
    const std::string canonical = Canonical(folder);
    if (canonical.empty()) {
        text.Format("The installation folder %s does not exist.", folder.c_str());
        return text;
    }
    if (canonical != folder) {
        text.Format("The installation folder %s is not a canonical path (it is %s).", folder.c_str(),
                    canonical.c_str());
        return text;
    }
    if (!IsFolder(folder)) {
        text.Format("The installation folder %s is not a folder.", folder.c_str());
        return text;
    }
    struct stat st {};
    const std::string program = folder + "/" + kProgramFile;
    if (lstat(program.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return CString();
    const std::string appPath = WithoutSlash(AppPathSetting().str());
    if (!appPath.empty() && appPath == folder) return CString();
    text.Format("The folder %s does not hold Corvane (%s is missing).", folder.c_str(), program.c_str());
    return text;
}

UninstallReport RunUninstall(const CString& commandLine, const UninstallEnvironment& environment) {
    UninstallReport report;
    UninstallHandOver handOver;
    if (!ParseUninstallCommand(commandLine, handOver)) return report;

    auto refuse = [&](UninstallOutcome why, const CString& text) {
        report.outcome = why;
        Show(environment, text + "\r\n\r\nNothing was removed.", SetupMessageKind::Error);
        return report;
    };
    UninstallOutcome why = UninstallOutcome::Done;
    CString problem = CheckHandOverDescriptor(handOver.pidfd, getppid(), &why);
    if (!problem.IsEmpty()) return refuse(why, problem);
    problem = CheckInstallFolder(handOver.folder);
    if (!problem.IsEmpty()) return refuse(UninstallOutcome::BadFolder, problem);

    // Until the main program has ended.
    pollfd p{handOver.pidfd, POLLIN, 0};
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    close(handOver.pidfd);

    report.outcome = UninstallOutcome::Done;
    RemoveEverything(handOver.folder.str(), environment, report);
    const bool clean = report.leftovers.empty() && report.failures.empty();
    Show(environment, ClosingMessage(report), clean ? SetupMessageKind::Information : SetupMessageKind::Warning);
    return report;
}
