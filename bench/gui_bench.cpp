// Speed of the windows, as ratios against floors measured in the same run:
//   open_vs_load        opening a 1,000,000-line file through the main window's
//                       open command until the list has been laid out and
//                       painted, against the register's load of that file alone;
//   startup_vs_minimal  a process that starts the program's windows and reaches
//                       a running event loop, against one that does the same
//                       with a bare QMainWindow.
// One `NAME: VALUE` line per figure; ratios are medians of several repetitions.
// Runs offscreen unless a platform is chosen.

#include "Cp1250.h"
#include "FormStyle.h"
#include "RegisterFile.h"
#include "Unit1.h"
#include "Unit3.h"
#include "UserSettingsSandbox.h"

#include <QApplication>
#include <QEvent>
#include <QListView>
#include <QMainWindow>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string writeTestFile(const QString &path, std::size_t lines) {
    std::string text;
    text.reserve(lines * 32);
    const std::string genders[] = {kartoteka::encodeCp1250(QStringLiteral("muž")),
                                   kartoteka::encodeCp1250(QStringLiteral("žena"))};
    const std::string surname = kartoteka::encodeCp1250(QStringLiteral("Dvořák"));
    for (std::size_t i = 0; i < lines; ++i) {
        text += "Jan" + std::to_string(i) + "," + surname + "," + std::to_string(i % 201) + "," +
                genders[i % 2] + "\r\n";
    }
    std::ofstream(path.toStdString(), std::ios::binary) << text;
    return path.toStdString();
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// The main window, opened once untimed (its file dialog is made on first use).
struct OpenFixture {
    std::unique_ptr<TForm1> form1;
    std::unique_ptr<TForm3> form3;
    PaintCounter counter;

    explicit OpenFixture(const QString &file) {
        form1 = std::make_unique<TForm1>([file](QFileDialog &) { return file; });
        Form1 = form1.get();
        form3 = std::make_unique<TForm3>();
        Form3 = form3.get();
        form1->show();
        while (form1->windowHandle() == nullptr || !form1->windowHandle()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        form1->ListBox1->viewport()->installEventFilter(&counter);
        (void)open();
    }
    ~OpenFixture() {
        form1->ListBox1->viewport()->removeEventFilter(&counter);
        Form3 = nullptr;
        Form1 = nullptr;
    }

    // Empties the list (untimed), then runs the open command until the list
    // has been painted; `fullLayout` gets the time until every row is placed.
    double open(double *fullLayout = nullptr) {
        form1->Novy1->trigger();
        waitForPaint();
        const auto start = Clock::now();
        form1->ToolButton2->click();
        waitForPaint();
        const auto painted = Clock::now();
        if (form1->listModel().rowCount() != 1000000) {
            std::fprintf(stderr, "the open command did not load the file\n");
            std::exit(1);
        }
        QScrollBar *bar = form1->ListBox1->verticalScrollBar();
        while (bar->maximum() < 1000000 - 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        if (fullLayout != nullptr) {
            *fullLayout = seconds(start, Clock::now());
        }
        return seconds(start, painted);
    }

    void waitForPaint() {
        counter.paints = 0;
        form1->ListBox1->viewport()->update();
        while (counter.paints == 0) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    }
};

double timeLoadAlone(const std::string &file) {
    kartoteka::Register reg;
    const auto start = Clock::now();
    kartoteka::loadRegister(reg, file);
    return seconds(start, Clock::now());
}

// The child processes of the start-up figure: build the windows, quit as
// soon as the event loop runs.
int childFull(int argc, char **argv) {
    QApplication app(argc, argv);
    const kartoteka::UserSettingsSandbox sandbox;
    QApplication::setWindowIcon(kartoteka::programIcon());
    auto form1 = std::make_unique<TForm1>();
    Form1 = form1.get();
    auto form3 = std::make_unique<TForm3>();
    Form3 = form3.get();
    Form1->show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int rc = QApplication::exec();
    Form3 = nullptr;
    Form1 = nullptr;
    return rc;
}

int childMinimal(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return QApplication::exec();
}

double timeChild(const char *mode) {
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execl("/proc/self/exe", "gui_bench", mode, static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "child %s failed\n", mode);
        std::exit(1);
    }
    return seconds(start, end);
}

} // namespace

int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (argc == 2 && std::strcmp(argv[1], "--child-full") == 0) {
        return childFull(argc, argv);
    }
    if (argc == 2 && std::strcmp(argv[1], "--child-minimal") == 0) {
        return childMinimal(argc, argv);
    }

    constexpr int kRepeats = 7;
    std::vector<double> full;
    std::vector<double> minimal;
    for (int i = 0; i < kRepeats * 2 + 1; ++i) {
        full.push_back(timeChild("--child-full"));
        minimal.push_back(timeChild("--child-minimal"));
    }

    QApplication app(argc, argv);
    const kartoteka::UserSettingsSandbox sandbox;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("million.txt"));
    const std::string file = writeTestFile(path, 1000000);

    std::vector<double> open;
    std::vector<double> layout;
    std::vector<double> load;
    (void)timeLoadAlone(file); // brings the file into the page cache
    OpenFixture fixture(path);
    for (int i = 0; i < kRepeats; ++i) {
        load.push_back(timeLoadAlone(file));
        double full = 0;
        open.push_back(fixture.open(&full));
        layout.push_back(full);
    }

    std::printf("open_ms: %.2f\n", median(open) * 1e3);
    std::printf("load_ms: %.2f\n", median(load) * 1e3);
    std::printf("open_vs_load: %.2f\n", median(open) / median(load));
    std::printf("open_until_every_row_placed_ms: %.2f\n", median(layout) * 1e3);
    std::printf("startup_ms: %.2f\n", median(full) * 1e3);
    std::printf("startup_minimal_ms: %.2f\n", median(minimal) * 1e3);
    std::printf("startup_vs_minimal: %.2f\n", median(full) / median(minimal));
    return 0;
}
