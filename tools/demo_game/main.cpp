// talus-demo-game: the build the demo publishes as TALUS.exe. A window that
// says the game runs and whom the launcher signed in, read from session.txt
// in the data folder exactly as the launcher writes it.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

#include "platform/folders.hpp"
#include "src/session_file.hpp"

namespace {

constexpr const char* window_title = "Crumbleton — демо";
constexpr const char* running_text = "Игра запущена";
constexpr const char* signed_in_text = "Игрок: ";
constexpr const char* no_session_text = "Вход не найден: игра без аккаунта";

// A missing data folder and a session that cannot be read give the same text, so the window opens
// either way.
std::string session_line() {
    const auto folder = talus::platform::data_folder();
    if (!folder) {
        return no_session_text;
    }
    const auto session = talus::launcher::read_session(*folder / "session.txt");
    // A nick of "Anna" gives "Игрок: Anna".
    return session ? signed_in_text + session->nick : no_session_text;
}

}  // namespace

int main(int argc, char** argv) {
    // Unlike gtk_init, this returns false without a display instead of ending the process, so the
    // exit status is chosen here.
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("talus-demo-game: no display\n", stderr);
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), window_title);
    gtk_window_set_default_size(GTK_WINDOW(window), 520, 240);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    GtkWidget* title = gtk_label_new(nullptr);
    // The text is parsed as markup: a "<" or "&" added to running_text would need escaping.
    gtk_label_set_markup(GTK_LABEL(title),
                         (std::string("<span size='xx-large' weight='bold'>") + running_text + "</span>").c_str());
    // A plain label shows markup characters in a nick literally. The session is read once, here;
    // later changes to the file do not reach the open window.
    GtkWidget* nick = gtk_label_new(session_line().c_str());
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), nick, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    // Closing the window must end gtk_main, or the process would live on unseen.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
