// A menu client built on libdbusmenu-glib, the library Xfce's and Waybar's trays draw status
// menus with: it keeps a copy of the layout, asks AboutToShowGroup before a menu opens and sends
// clicks as EventGroup with the ids it holds. The tests drive it by lines on standard input:
//
//   rows [PATH]     prints "rows <label>|<label>|…" of the rows shown at the root or in the
//                   submenu at PATH ("Settings/Language"), "-" for a separator, as the copy
//                   stands now
//   show            asks AboutToShow for the root, as a panel does before drawing; prints
//                   "shown" once the library is done with it
//   click PATH      sends "clicked" for the row at PATH; prints "clicked <id>", or "missing PATH"
//
// Usage: dbusmenu_glib_client BUS-NAME OBJECT-PATH (on the session bus of the environment).
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>

#include <cstdio>
#include <cstring>

static DbusmenuClient* client = nullptr;

static const char* label_of(DbusmenuMenuitem* item) {
    const char* type = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_TYPE);
    if (type && strcmp(type, "separator") == 0)
        return "-";
    const char* label = dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
    return label ? label : "";
}

// Drawn by the panel: the library's own reading of the row's "visible".
static bool visible(DbusmenuMenuitem* item) {
    return dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE);
}

// The shown row at a path of labels separated by "/", or none.
static DbusmenuMenuitem* find(const char* path) {
    DbusmenuMenuitem* item = dbusmenu_client_get_root(client);
    gchar** parts = g_strsplit(path, "/", -1);
    for (gchar** part = parts; item && *part && **part; ++part) {
        DbusmenuMenuitem* next = nullptr;
        for (GList* child = dbusmenu_menuitem_get_children(item); child; child = child->next)
            if (visible(DBUSMENU_MENUITEM(child->data)) &&
                strcmp(label_of(DBUSMENU_MENUITEM(child->data)), *part) == 0) {
                next = DBUSMENU_MENUITEM(child->data);
                break;
            }
        item = next;
    }
    g_strfreev(parts);
    return item;
}

static void print_rows(const char* path) {
    DbusmenuMenuitem* menu = path ? find(path) : dbusmenu_client_get_root(client);
    GString* out = g_string_new("rows ");
    bool first = true;
    if (menu)
        for (GList* child = dbusmenu_menuitem_get_children(menu); child; child = child->next) {
            if (!visible(DBUSMENU_MENUITEM(child->data)))
                continue;
            if (!first)
                g_string_append_c(out, '|');
            first = false;
            g_string_append(out, label_of(DBUSMENU_MENUITEM(child->data)));
        }
    printf("%s\n", out->str);
    fflush(stdout);
    g_string_free(out, TRUE);
}

static void shown(DbusmenuMenuitem*, gpointer) {
    printf("shown\n");
    fflush(stdout);
}

static gboolean on_line(GIOChannel* in, GIOCondition, gpointer loop) {
    gchar* line = nullptr;
    if (g_io_channel_read_line(in, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    g_strchomp(line);
    DbusmenuMenuitem* root = dbusmenu_client_get_root(client);
    if (strcmp(line, "rows") == 0) {
        print_rows(NULL);
    } else if (strncmp(line, "rows ", 5) == 0) {
        print_rows(line + 5);
    } else if (strcmp(line, "show") == 0 && root) {
        dbusmenu_menuitem_send_about_to_show(root, shown, nullptr);
    } else if (strncmp(line, "click ", 6) == 0) {
        DbusmenuMenuitem* item = find(line + 6);
        if (item) {
            dbusmenu_menuitem_handle_event(item, DBUSMENU_MENUITEM_EVENT_ACTIVATED, nullptr, 0);
            printf("clicked %d\n", dbusmenu_menuitem_get_id(item));
        } else {
            printf("missing %s\n", line + 6);
        }
        fflush(stdout);
    } else {
        printf("unknown %s\n", line);
        fflush(stdout);
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s BUS-NAME OBJECT-PATH\n", argv[0]);
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    client = dbusmenu_client_new(argv[1], argv[2]);
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), on_line, loop);
    g_main_loop_run(loop);
    g_io_channel_unref(in);
    g_object_unref(client);
    g_main_loop_unref(loop);
    return 0;
}
