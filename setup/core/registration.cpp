#include "registration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "desktopentry.h"
#include "helpers.h"
#include "reghelpers.h"
#include "registry.h"

namespace {

constexpr const char* kExtensionName = "Corvane Shell Extension";
constexpr const char* kUninstallKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Corvane";
constexpr const char* kApprovedKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr const char* kShortcutIcon = "folder-remote";

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string WithoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string ProgramPath(const CString& installFolder) { return WithoutSlash(installFolder.str()) + "/" + kProgramFile; }

// An XDG base folder: the variable when it holds an absolute path, else the
// fallback below the home folder.
std::string BaseFolder(const char* variable, const char* belowHome) {
    std::string value = Env(variable);
    if (!value.empty() && value[0] == '/') return WithoutSlash(value);
    return WithoutSlash(GetHomeDir().str()) + "/" + belowHome;
}

// One argument of a command line read by a POSIX shell's rules: quoted when
// it holds anything but plain characters.
std::string CommandArgument(const std::string& argument) {
    static const std::string plain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789/._-+,:@%=";
    if (!argument.empty() && argument.find_first_not_of(plain) == std::string::npos) return argument;
    std::string out = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

const char* RootName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
    if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
    return "HKEY_CURRENT_USER";
}

struct RegistryRow {
    HKEY root;
    std::string key;
    const char* value;  // "" for the default value
    std::string data;
};

bool WriteRow(const RegistryRow& row) {
    UniqueRegKey key(CreateRegKeyPath(row.root, row.key.c_str()));
    return key && WriteRegString(key.get(), row.value, row.data.c_str());
}

CString RowName(const RegistryRow& row) {
    CString name;
    name.Format("Registry entry %s\\%s, value %s", RootName(row.root), row.key.c_str(),
                row.value[0] ? row.value : "(default)");
    return name;
}

bool ReadText(const std::string& path, std::string& text, bool& exists) {
    text.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    exists = fd >= 0;
    if (fd < 0) return errno == ENOENT;
    char buffer[16 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok;
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool IsGroupHeader(const std::string& line) {
    const std::string t = Trimmed(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// The key of a "key=value" line, or "" when it is none.
std::string LineKey(const std::string& line) {
    if (IsGroupHeader(line) || Trimmed(line).empty() || Trimmed(line)[0] == '#') return "";
    const size_t eq = line.find('=');
    return eq == std::string::npos ? "" : Trimmed(line.substr(0, eq));
}

std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::string item;
    std::istringstream in(value);
    while (std::getline(in, item, ';')) {
        item = Trimmed(item);
        if (!item.empty()) items.push_back(item);
    }
    return items;
}

// Changes the list of type in [Default Applications] by edit, which gets the
// current entries; an empty result removes the key.
bool EditDefaultApplications(const std::string& listPath, const std::string& type,
                             const std::function<void(std::vector<std::string>&)>& edit) {
    std::string text;
    bool exists = false;
    if (!ReadText(listPath, text, exists)) return false;
    struct stat st {};
    const mode_t mode = exists && stat(listPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;

    std::vector<std::string> lines = SplitLines(text);
    const std::string header = "[Default Applications]";
    size_t group = lines.size(), end = lines.size(), keyLine = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (group == lines.size()) {
            if (Trimmed(lines[i]) == header) group = i;
            continue;
        }
        if (IsGroupHeader(lines[i])) {
            end = i;
            break;
        }
        if (keyLine == lines.size() && LineKey(lines[i]) == type) keyLine = i;
    }

    std::vector<std::string> entries;
    if (keyLine < lines.size()) entries = SplitList(lines[keyLine].substr(lines[keyLine].find('=') + 1));
    const std::vector<std::string> before = entries;
    edit(entries);
    if (entries == before && (keyLine < lines.size() || entries.empty())) return true;

    std::string line;
    if (!entries.empty()) {
        line = type + "=";
        for (const std::string& e : entries) line += e + ";";
    }
    if (keyLine < lines.size()) {
        if (line.empty()) lines.erase(lines.begin() + static_cast<long>(keyLine));
        else lines[keyLine] = line;
    } else if (group < lines.size()) {
        // After the group's last line that is not blank.
        size_t at = end;
        while (at > group + 1 && Trimmed(lines[at - 1]).empty()) --at;
        lines.insert(lines.begin() + static_cast<long>(at), line);
    } else {
        if (!lines.empty() && !Trimmed(lines.back()).empty()) lines.push_back("");
        lines.push_back(header);
        lines.push_back(line);
    }

    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    const std::string folder = listPath.substr(0, listPath.rfind('/'));
    if (!folder.empty() && !CreateDirectoryPath(folder.c_str())) return false;
    return ReplaceFileText(listPath, out, mode);
}

std::string ShortcutText(const CString& installFolder) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Corvane\nComment=Corvane\n";
    text += "Exec=" + ShortcutExecValue(installFolder) + "\n";
    text += std::string("Icon=") + kShortcutIcon + "\nTerminal=false\nCategories=Network;FileTransfer;\n";
    return text;
}

std::string UrlHandlerText(const CString& installFolder) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Corvane\n";
    text += "Exec=" + UrlHandlerExecValue(installFolder) + "\n";
    text += std::string("Icon=") + kShortcutIcon + "\nTerminal=false\nNoDisplay=true\n";
    text += std::string("MimeType=") + kFtpUrlType + ";\n";
    return text;
}

// Writes a desktop entry into folder; the applications folder is made when
// missing, the desktop folder is not.
CString WriteEntry(const std::string& folder, bool makeFolder, const std::string& name, const std::string& text) {
    const std::string path = folder + "/" + name;
    struct stat st {};
    if (makeFolder && !CreateDirectoryPath(folder.c_str())) return CString("the folder " + folder + " cannot be made");
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return CString("the folder " + folder + " does not exist");
    if (!WriteDesktopFile(path, text)) return CString(path + " cannot be written");
    return CString();
}

bool OpenWithXdgOpen(const CString& path) {
    HANDLE process = RunProgram("xdg-open", {path}, nullptr, SW_SHOWNORMAL);
    if (process == INVALID_HANDLE_VALUE) return false;
    CloseHandle(process);
    return true;
}

}  // namespace

std::string ApplicationsFolder() { return BaseFolder("XDG_DATA_HOME", ".local/share") + "/applications"; }

std::string MimeAppsListPath() { return BaseFolder("XDG_CONFIG_HOME", ".config") + "/mimeapps.list"; }

std::string DesktopShortcutFolder() { return WithoutSlash(DesktopFolder()); }

std::string ShortcutExecValue(const CString& installFolder) { return DesktopExecLine(ProgramPath(installFolder), {}); }

std::string UrlHandlerExecValue(const CString& installFolder) { return ShortcutExecValue(installFolder) + " %u"; }

std::string ReadDesktopEntryExec(const std::string& path) {
    std::string text;
    bool exists = false;
    if (!ReadText(path, text, exists) || !exists) return "";
    bool inEntry = false;
    for (const std::string& line : SplitLines(text)) {
        if (IsGroupHeader(line)) {
            inEntry = Trimmed(line) == "[Desktop Entry]";
            continue;
        }
        if (inEntry && LineKey(line) == "Exec") return Trimmed(line.substr(line.find('=') + 1));
    }
    return "";
}

bool SetDefaultApplication(const std::string& listPath, const std::string& type, const std::string& desktopId) {
    return EditDefaultApplications(listPath, type, [&](std::vector<std::string>& entries) {
        std::erase(entries, desktopId);
        entries.insert(entries.begin(), desktopId);
    });
}

bool RemoveDefaultApplication(const std::string& listPath, const std::string& type, const std::string& desktopId) {
    return EditDefaultApplications(listPath, type,
                                   [&](std::vector<std::string>& entries) { std::erase(entries, desktopId); });
}

RegistrationReport RegisterInstallation(const CString& installFolder, const CString& systemFolder,
                                        const RegistrationChoices& choices, const OpenFileFunction& openFile) {
    RegistrationReport report;
    const std::string clsidKey = std::string("CLSID\\") + kCopyHookClassId;
    const std::string library = WithoutSlash(systemFolder.str()) + "/" + kCopyHookLibrary;
    const RegistryRow rows[] = {
        {HKEY_CLASSES_ROOT, clsidKey, "", kExtensionName},
        {HKEY_CLASSES_ROOT, clsidKey + "\\InProcServer32", "", library},
        {HKEY_CLASSES_ROOT, clsidKey + "\\InProcServer32", "ThreadingModel", "Apartment"},
        {HKEY_CLASSES_ROOT, "Directory\\shellex\\CopyHookHandlers\\Corvane", "", kCopyHookClassId},
        {HKEY_LOCAL_MACHINE, kApprovedKey, kCopyHookClassId, kExtensionName},
        {HKEY_LOCAL_MACHINE, kUninstallKey, "DisplayName", "Corvane"},
        {HKEY_LOCAL_MACHINE, kUninstallKey, "UninstallString", CommandArgument(ProgramPath(installFolder)) + " /uninstall"},
    };
    for (const RegistryRow& row : rows)
        if (!WriteRow(row)) report.failures.push_back(RowName(row));

    if (choices.associateFtpUrls) {
        const CString problem = WriteEntry(ApplicationsFolder(), true, kUrlHandlerEntryName, UrlHandlerText(installFolder));
        if (!problem.IsEmpty()) {
            report.failures.push_back("Handler of ftp URLs: " + problem);
        } else if (!SetDefaultApplication(MimeAppsListPath(), kFtpUrlType, kUrlHandlerEntryName)) {
            report.failures.push_back(CString("Default handler of ftp URLs: " + MimeAppsListPath() + " cannot be written"));
        }
    }
    if (choices.desktopShortcut) {
        const CString problem = WriteEntry(DesktopShortcutFolder(), false, kShortcutEntryName, ShortcutText(installFolder));
        if (!problem.IsEmpty()) report.failures.push_back("Shortcut on the desktop: " + problem);
    }
    if (choices.menuShortcut) {
        const CString problem = WriteEntry(ApplicationsFolder(), true, kShortcutEntryName, ShortcutText(installFolder));
        if (!problem.IsEmpty()) report.failures.push_back("Shortcut in the applications menu: " + problem);
    }
    if (choices.showReadme) {
        const CString readme = CString(WithoutSlash(installFolder.str()) + "/" + kReadmeFile);
        const bool shown = openFile ? openFile(readme) : OpenWithXdgOpen(readme);
        if (!shown) report.failures.push_back("Display of the readme file " + readme);
    }
    return report;
}

CString DescribeRegistrationFailures(const RegistrationReport& report) {
    if (report.Complete()) return CString();
    CString text = "Setup could not complete these items:\r\n";
    for (const CString& failure : report.failures) text += "\r\n" + failure;
    return text;
}
