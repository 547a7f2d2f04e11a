// xds_target [--wants FORMAT] FOLDER [URI]: a window taking direct-save
// drops (XdndDirectSave0) as an X11 file manager does: it turns the name the
// source proposes into file://FOLDER/NAME (or answers URI as given), asks
// the source to save there and prints the source's answer. A drag without
// FORMAT among its formats (XdndDirectSave0 unless given) is refused.
// Prints "ready X Y W H" once shown, "over 1" or "over 0" when a drag first
// moves over it (taken or not), "proposed NAME" and "answer C" per drop.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string g_folder;
std::string g_uri;
GdkAtom g_directSave;

bool Offers(GdkDragContext* context, GdkAtom atom) {
    for (GList* l = gdk_drag_context_list_targets(context); l; l = l->next)
        if (GDK_POINTER_TO_ATOM(l->data) == atom) return true;
    return false;
}

std::string Property(GdkWindow* window) {
    GdkAtom type;
    gint format = 0, length = 0;
    guchar* bytes = nullptr;
    std::string text;
    if (gdk_property_get(window, g_directSave, GDK_NONE, 0, 4096, FALSE, &type, &format, &length, &bytes) && bytes) {
        text.assign(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
        g_free(bytes);
    }
    return text;
}

GdkAtom g_wanted;
bool g_told = false;

gboolean OnMotion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
    const bool take = Offers(context, g_wanted);
    if (!g_told) {
        std::printf("over %d\n", take ? 1 : 0);
        std::fflush(stdout);
        g_told = true;
    }
    gdk_drag_status(context, take ? GDK_ACTION_COPY : static_cast<GdkDragAction>(0), time);
    return TRUE;
}

gboolean OnDrop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    GdkWindow* source = gdk_drag_context_get_source_window(context);
    g_told = false;
    if (!Offers(context, g_directSave) || !Offers(context, g_wanted) || !source) {
        std::printf("refused\n");
        std::fflush(stdout);
        gtk_drag_finish(context, FALSE, FALSE, time);
        return TRUE;
    }
    const std::string name = Property(source);
    std::printf("proposed %s\n", name.c_str());
    std::string uri = g_uri;
    if (uri.empty()) {
        gchar* made = g_filename_to_uri((g_folder + "/" + name).c_str(), nullptr, nullptr);
        uri = made ? made : "";
        g_free(made);
    }
    gdk_property_change(source, g_directSave, gdk_atom_intern_static_string("text/plain"), 8, GDK_PROP_MODE_REPLACE,
                        reinterpret_cast<const guchar*>(uri.data()), static_cast<gint>(uri.size()));
    gtk_drag_get_data(widget, context, g_directSave, time);
    return TRUE;
}

void OnReceived(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                gpointer) {
    const guchar* bytes = gtk_selection_data_get_data(data);
    const gint length = gtk_selection_data_get_length(data);
    const char answer = bytes && length == 1 ? static_cast<char>(bytes[0]) : '?';
    std::printf("answer %c\n", answer);
    std::fflush(stdout);
    gtk_drag_finish(context, answer == 'S', FALSE, time);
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
    g_directSave = gdk_atom_intern_static_string("XdndDirectSave0");
    g_wanted = g_directSave;
    int first = 1;
    if (argc > 2 && std::string(argv[1]) == "--wants") {
        g_wanted = gdk_atom_intern(argv[2], FALSE);
        first = 3;
    }
    if (argc <= first) {
        std::fprintf(stderr, "usage: xds_target [--wants FORMAT] FOLDER [URI]\n");
        return 2;
    }
    g_folder = argv[first];
    if (argc > first + 1) g_uri = argv[first + 1];

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "xds target");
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
