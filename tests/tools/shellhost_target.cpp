// shellhost_target FOLDER [GO_FILE] | --write TEXT: a window of our shell
// host taking drops of a drop folder (application/x-corvane-dropfolder) and
// copying the folder into FOLDER through the shell host's copy engine, which
// asks the copy hooks registered in the registry store first. With GO_FILE
// the copy waits until that file exists. With --write it copies nothing but
// writes TEXT as the drop file into the offered folder, as a hook of
// another kind might. Prints "ready X Y W H" once shown, "over 1" or
// "over 0" when a drag first moves over it (taken or not), "offered PATH"
// per drop taken, then "copied 1" or "copied 0" (a hook refused it or it
// failed) or "wrote 1" or "wrote 0", and "refused" for a drop without the
// format.
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "shellhost.h"

namespace {

std::string g_folder;
std::string g_goFile;
std::string g_offered;
bool g_write = false;
std::string g_text;
GdkAtom g_format;

bool Offers(GdkDragContext* context) {
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == g_format) return true;
    return false;
}

bool g_told = false;

gboolean OnMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    if (!g_told) {
        std::printf("over %d\n", Offers(context) ? 1 : 0);
        std::fflush(stdout);
        g_told = true;
    }
    gdk_drag_status(context, Offers(context) ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    return TRUE;
}

gboolean OnDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    g_told = false;
    if (!Offers(context)) {
        std::printf("refused\n");
        std::fflush(stdout);
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    gtk_drag_get_data(widget, context, g_format, time);
    return TRUE;
}

gboolean Copy(gpointer) {
    if (!g_goFile.empty() && access(g_goFile.c_str(), F_OK) != 0) return G_SOURCE_CONTINUE;
    if (g_write) {
        // A copy hook of another kind: it writes the drop file itself.
        FILE* out = std::fopen((g_offered + "/kivodrop.dir").c_str(), "wb");
        const bool wrote = out && std::fwrite(g_text.data(), 1, g_text.size(), out) == g_text.size();
        if (out) std::fclose(out);
        std::printf("wrote %d\n", wrote ? 1 : 0);
        std::fflush(stdout);
        return G_SOURCE_REMOVE;
    }
    ShellHost host;
    const bool copied = host.CopyFolder(g_offered, g_folder);
    std::printf("copied %d\n", copied ? 1 : 0);
    std::fflush(stdout);
    return G_SOURCE_REMOVE;
}

void OnReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                gpointer) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    g_offered = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length))
                                    : std::string();
    std::printf("offered %s\n", g_offered.c_str());
    std::fflush(stdout);
    gtk_drag_finish(context, !g_offered.empty(), FALSE, time);
    // The copy runs after the drop, as the desktop's copy engine does.
    if (!g_offered.empty()) g_timeout_add(10, Copy, nullptr);
}

gboolean OnMapped(GtkWidget* widget, GdkEvent*, gpointer) {
    gint x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(widget), &x, &y);
    std::printf("ready %d %d %d %d\n", x, y, gtk_widget_get_allocated_width(widget),
                gtk_widget_get_allocated_height(widget));
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc == 3 && std::string(argv[1]) == "--write") {
        g_write = true;
        g_text = argv[2];
    } else if (argc >= 2) {
        g_folder = argv[1];
        if (argc > 2) g_goFile = argv[2];
    } else {
        std::fprintf(stderr, "usage: shellhost_target FOLDER [GO_FILE] | --write TEXT\n");
        return 2;
    }
    g_format = gdk_atom_intern_static_string("application/x-corvane-dropfolder");

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "shell host target");
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    gtk_drag_dest_set(area, static_cast<GtkDestDefaults>(0), nullptr, 0, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-motion", G_CALLBACK(OnMotion), nullptr);
    g_signal_connect(area, "drag-drop", G_CALLBACK(OnDrop), nullptr);
    g_signal_connect(area, "drag-data-received", G_CALLBACK(OnReceived), nullptr);
    g_signal_connect(area, "map-event", G_CALLBACK(OnMapped), nullptr);
    gtk_widget_add_events(area, GDK_STRUCTURE_MASK);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
