// The drag out of the file list, on GTK's own drag source: wxWidgets has no
// way to answer the direct-save request, which needs the drag's source
// window and the target's request for the format itself.
#include "dragout.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <wx/bitmap.h>
#include <wx/imaglist.h>
#include <wx/mousestate.h>
#include <wx/utils.h>
#include <wx/window.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "corvaneapp.h"
#include "dropfile.h"
#include "ftpdir.h"
#include "ftpitem.h"
#include "ftplist.h"
#include "logqueue.h"
#include "replacedlg.h"
#include "strtable.h"

namespace {

constexpr const char* kDirectSaveFormat = "XdndDirectSave0";
constexpr UINT IDS_DROP_NOT_LOCAL = 62368;
// How long a shell host that took the drop folder has to write the drop file.
constexpr DWORD kDropFileWaitMs = 20000;

enum Target : guint { TARGET_DIRECT_SAVE, TARGET_DROP_FOLDER };

struct Identity {
    dev_t device;
    ino_t inode;
};

// The drop folder of the drag under way, while it exists.
std::optional<Identity> g_dropFolder;
bool g_dragging = false;

void Log(UINT id, const std::string& arg) {
    CString line;
    line.Format(LoadStringText(id), arg.c_str());
    g_logQueue.Push(line);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A folder of its own for one drag inside the temporary folder, holding the
// drop folder; both go when the drag is over.
class DragFolder {
public:
    explicit DragFolder(std::string tempPath) {
        if (tempPath.empty()) return;
        if (tempPath.back() != '/') tempPath += '/';
        std::string pattern = tempPath + "drag-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        m_outer = pattern;
        m_drop = PrepareDropFolder(CString(m_outer)).str();
        struct stat st{};
        if (!m_drop.empty() && lstat(m_drop.c_str(), &st) == 0) g_dropFolder = Identity{st.st_dev, st.st_ino};
    }
    ~DragFolder() {
        g_dropFolder.reset();
        if (m_outer.empty()) return;
        if (!m_drop.empty()) {
            unlink((m_drop + "/kivodrop.dir").c_str());
            rmdir(m_drop.c_str());
        }
        rmdir(m_outer.c_str());
    }
    DragFolder(const DragFolder&) = delete;
    DragFolder& operator=(const DragFolder&) = delete;

    const std::string& DropFolder() const { return m_drop; }

private:
    std::string m_outer;
    std::string m_drop;
};

std::string TempPath() {
    if (auto* app = dynamic_cast<CCorvaneApp*>(wxApp::GetInstance())) {
        const CString path = app->GetTempPath();
        if (!path.IsEmpty()) return path.str();
    }
    return GetListingTempDir().str();
}

// One drag's state, which GTK's signals reach.
struct DragState {
    GdkAtom directSave = gdk_atom_intern_static_string(kDirectSaveFormat);
    GdkPixbuf* icon = nullptr;
    int hotX = 0;
    int hotY = 0;
    std::string dropFolder;
    bool ended = false;
    bool dropped = false;
    bool dropFolderTaken = false;  // a target asked for the drop folder
    std::string directSaveFolder;  // where a direct-save target wants the entries
};

void OnDragBegin(GtkWidget*, GdkDragContext* context, gpointer data) {
    auto* state = static_cast<DragState*>(data);
    if (state->icon) gtk_drag_set_icon_pixbuf(context, state->icon, state->hotX, state->hotY);
    if (GdkWindow* source = gdk_drag_context_get_source_window(context))
        gdk_property_change(source, state->directSave, gdk_atom_intern_static_string("text/plain"), 8,
                            GDK_PROP_MODE_REPLACE, reinterpret_cast<const guchar*>(kDropName),
                            static_cast<gint>(strlen(kDropName)));
}

// The place the direct-save target wrote into the source window's property.
std::string DirectSaveAnswer(GdkDragContext* context, GdkAtom property) {
    GdkWindow* source = gdk_drag_context_get_source_window(context);
    if (!source) return std::string();
    GdkAtom type = GDK_NONE;
    gint format = 0;
    gint length = 0;
    guchar* bytes = nullptr;
    std::string text;
    if (gdk_property_get(source, property, GDK_NONE, 0, 64 * 1024, FALSE, &type, &format, &length, &bytes) &&
        bytes) {
        if (format == 8 && length > 0) text.assign(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
        g_free(bytes);
    }
    return text;
}

void OnDragDataGet(GtkWidget*, GdkDragContext* context, GtkSelectionData* selection, guint info, guint,
                   gpointer data) {
    auto* state = static_cast<DragState*>(data);
    const GdkAtom target = gtk_selection_data_get_target(selection);
    if (info == TARGET_DIRECT_SAVE) {
        const std::string uri = DirectSaveAnswer(context, state->directSave);
        const std::string folder = DirectSaveFolder(uri);
        if (folder.empty()) Log(IDS_DROP_NOT_LOCAL, uri);
        else state->directSaveFolder = folder;
        // "S": the entries go there; "E": they cannot (nothing else is offered).
        const guchar answer = folder.empty() ? 'E' : 'S';
        gtk_selection_data_set(selection, target, 8, &answer, 1);
    } else if (info == TARGET_DROP_FOLDER && !state->dropFolder.empty()) {
        state->dropFolderTaken = true;
        gtk_selection_data_set(selection, target, 8, reinterpret_cast<const guchar*>(state->dropFolder.data()),
                               static_cast<gint>(state->dropFolder.size()));
    }
}

gboolean OnDragFailed(GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) {
    return TRUE;  // no animation back to the list
}

void OnDragEnd(GtkWidget*, GdkDragContext* context, gpointer data) {
    auto* state = static_cast<DragState*>(data);
    state->dropped = gdk_drag_drop_succeeded(context);
    if (GdkWindow* source = gdk_drag_context_get_source_window(context))
        gdk_property_delete(source, state->directSave);
    state->ended = true;
}

void ServeEvents() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

GdkPixbuf* RowIcon(CFTPList& list, long row) {
    const int image = row >= 0 && row < list.RowCount() ? list.RowImage(row) : -1;
    wxImageList* images = list.GetListStyle() == STYLE_LARGE_ICONS ? list.GetLargeImages() : list.GetSmallImages();
    if (!images || image < 0 || image >= images->GetImageCount()) return nullptr;
    wxBitmap bitmap = images->GetBitmap(image);
    if (!bitmap.IsOk()) return nullptr;
    GdkPixbuf* pixbuf = bitmap.GetPixbuf();
    return pixbuf ? static_cast<GdkPixbuf*>(g_object_ref(pixbuf)) : nullptr;
}

// The entries downloaded into folder (with a trailing "/"), asking as a
// drop asks before a local file is replaced.
void DownloadInto(CFTPList& list, const std::vector<CFTPItem*>& entries, const std::string& folder) {
    const std::weak_ptr<const void> life = list.LifeToken();
    std::vector<CDownloadReq> requests;
    CFTPList::ReplaceAsking asking;
    asking.fromDrop = true;
    for (CFTPItem* entry : entries) {
        CDownloadReq request;
        request.m_pItem = entry;
        request.m_strLocalPath = (folder + entry->GetName().str()).c_str();
        const CFTPList::ExistingAnswer answer = list.CheckExistingFile(request, asking);
        if (answer == CFTPList::EXISTING_CANCEL || life.expired()) return;
        if (answer == CFTPList::EXISTING_KEEP) requests.push_back(request);
    }
    list.StartDownloads(requests);
}

}  // namespace

std::string DirectSaveFolder(const std::string& uri) {
    const std::string scheme = "file://";
    if (uri.compare(0, scheme.size(), scheme) != 0) return std::string();
    const size_t pathStart = uri.find('/', scheme.size());
    if (pathStart == std::string::npos) return std::string();
    const std::string host = uri.substr(scheme.size(), pathStart - scheme.size());
    if (!host.empty() && host != "localhost") return std::string();
    std::string path;
    for (size_t i = pathStart; i < uri.size(); ++i) {
        const char c = uri[i];
        if (c == '?' || c == '#') return std::string();
        if (c != '%') {
            path += c;
            continue;
        }
        const int high = i + 2 < uri.size() ? HexValue(uri[i + 1]) : -1;
        const int low = high >= 0 ? HexValue(uri[i + 2]) : -1;
        if (low < 0) return std::string();
        const char decoded = static_cast<char>(high * 16 + low);
        if (decoded == '\0' || decoded == '/') return std::string();  // no name holds them
        path += decoded;
        i += 2;
    }
    const size_t slash = path.rfind('/');
    if (path.compare(slash + 1, std::string::npos, kDropName) != 0) return std::string();
    std::string parent = path.substr(0, slash + 1);
    struct stat st{};
    if (stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
    return parent;
}

bool IsOwnDropFolder(const std::string& path) {
    struct stat st{};
    return g_dropFolder && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_dev == g_dropFolder->device && st.st_ino == g_dropFolder->inode;
}

void DragOutSelection(CFTPList& list, wxWindow* control, long row, int button) {
    if (g_dragging || !control) return;
    GtkWidget* widget = control->GetHandle();
    if (!widget || !gtk_widget_get_realized(widget)) return;
    // Only a button held down ends a drag.
    const wxMouseState mouse = wxGetMouseState();
    if (!(button == 3 ? mouse.RightIsDown() : mouse.LeftIsDown())) return;
    // The entries live as long as the drag and its downloads, whatever the
    // list shows meanwhile.
    const std::shared_ptr<const CFTPEntries> keep = list.Entries();
    const std::vector<CFTPItem*> entries = list.SelectedEntries();
    if (entries.empty()) return;
    const std::weak_ptr<const void> life = list.LifeToken();
    g_dragging = true;
    std::string destination;
    {
        DragFolder folder(TempPath());
        DragState state;
        state.dropFolder = folder.DropFolder();
        state.icon = RowIcon(list, row);
        if (state.icon) {
            state.hotX = gdk_pixbuf_get_width(state.icon) / 2;
            state.hotY = gdk_pixbuf_get_height(state.icon) / 2;
        }

        GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
        gtk_target_list_add(targets, state.directSave, 0, TARGET_DIRECT_SAVE);
        if (!state.dropFolder.empty())
            gtk_target_list_add(targets, gdk_atom_intern_static_string(kDropFolderFormat), 0, TARGET_DROP_FOLDER);
        g_object_ref(widget);
        const gulong handlers[] = {
            g_signal_connect(widget, "drag-begin", G_CALLBACK(OnDragBegin), &state),
            g_signal_connect(widget, "drag-data-get", G_CALLBACK(OnDragDataGet), &state),
            g_signal_connect(widget, "drag-failed", G_CALLBACK(OnDragFailed), &state),
            g_signal_connect(widget, "drag-end", G_CALLBACK(OnDragEnd), &state),
        };
        GdkEvent* event = gtk_get_current_event();
        GdkDragContext* context = gtk_drag_begin_with_coordinates(widget, targets, GDK_ACTION_COPY, button, event, -1, -1);
        if (event) gdk_event_free(event);
        gtk_target_list_unref(targets);
        if (context) {
            while (!state.ended) gtk_main_iteration();
        }
        for (gulong handler : handlers) g_signal_handler_disconnect(widget, handler);
        g_object_unref(widget);
        if (state.icon) g_object_unref(state.icon);

        destination = state.directSaveFolder;
        if (destination.empty() && state.dropFolderTaken && state.dropped)
            destination = ReadDropTarget(CString(state.dropFolder), kDropFileWaitMs, ServeEvents).str();
    }
    if (!destination.empty() && !life.expired()) DownloadInto(list, entries, destination);
    g_dragging = false;
}
