// Not a test: a window holding a transcript view and a notes view, for the accessibility test to read
// from another process. Each line read on standard input adds one transcript line with that text.
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <string>

#include "meeting_windows/meeting_views.h"

using namespace ambrel;
using namespace ambrel::meetings;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Views probe");
    window.resize(640, 480);
    auto* lay = new QVBoxLayout(&window);
    auto* transcript = new TranscriptView(&window);
    auto* notes = new NotesView(&window);
    lay->addWidget(transcript, 2);
    lay->addWidget(notes, 1);
    transcript->render(Json::array(
        {{{"id", 1}, {"who", "s1"}, {"name", "Tamsin"}, {"at", 0}, {"text", "Budget is approved."}},
         {{"id", 2}, {"who", "me"}, {"name", "Priya"}, {"at", 40}, {"text", "Good."}}}));
    notes->render("Decisions:\n- Ship on Monday");
    window.show();
    long long next = 3;
    QSocketNotifier in(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&in, &QSocketNotifier::activated, [&] {
        char buf[512];
        ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            in.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(buf, std::size_t(n));
        std::size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string text = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            transcript->add(Json{
                {"id", next}, {"who", "s2"}, {"name", "Bo"}, {"at", 40.0 * double(next)}, {"text", text}});
            ++next;
        }
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
