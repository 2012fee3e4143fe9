// A small text box in a process of its own, for the end-to-end tests: it writes its whole text to
// a file at every change and prints "ready" once its window has the focus.
//   ambrel-test-target TEXTFILE [--late MS]   (--late: take a Ctrl+V's clipboard MS later)
#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QSaveFile>
#include <QTimer>
#include <cstdio>

namespace {

class Box : public QPlainTextEdit {
public:
    Box(QString file, int late) : file_(std::move(file)), late_(late) {
        connect(this, &QPlainTextEdit::textChanged, this, [this] { save(); });
    }

protected:
    void keyPressEvent(QKeyEvent* e) override {
        if (late_ > 0 && e->matches(QKeySequence::Paste)) {
            QTimer::singleShot(late_, this, [this] { paste(); });
            return;
        }
        QPlainTextEdit::keyPressEvent(e);
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::WindowActivate && !ready_) {
            ready_ = true;
            save();
            std::printf("ready\n");
            std::fflush(stdout);
        }
        return QPlainTextEdit::event(e);
    }

private:
    void save() {
        QSaveFile f(file_);
        if (!f.open(QIODevice::WriteOnly)) return;
        f.write(toPlainText().toUtf8());
        f.commit();
    }
    QString file_;
    int late_;
    bool ready_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: ambrel-test-target TEXTFILE [--late MS]\n");
        return 2;
    }
    int late = 0;
    if (argc >= 4 && QString(argv[2]) == "--late") late = QString(argv[3]).toInt();
    Box box(QString::fromLocal8Bit(argv[1]), late);
    box.setWindowTitle("Ambrel test target");
    box.resize(500, 300);
    box.show();
    box.activateWindow();
    box.setFocus();
    return app.exec();
}
