// Speed of the windows, as ratios against floors measured in the same run:
//   open_vs_load        opening a 1,000,000-line file through the main window's
//                       open command until the list has been laid out and
//                       painted, against the register's load of that file alone;
//   startup_vs_minimal  a process that starts the program's windows and reaches
//                       a running event loop, against one that does the same
//                       with a bare QMainWindow;
//   startup_vs_text_window  the same process against one whose main window
//                       has one menu and one line of text in a status bar: a
//                       floor that, like the program, pays for the first font
//                       and text work of the run while it starts;
//   paint_long_vs_shown a repaint of the list whose one line is 10 MB long,
//                       against the same list with a line just as long as a
//                       row shows (the cost is bounded whatever the length);
//                       paint_short_ms is a line of 20 bytes, for scale.
// One `NAME: VALUE` line per figure; ratios are medians of several repetitions.
// Runs offscreen unless a platform is chosen.

#include "Cp1250.h"
#include "ListBox.h"
#include "ProgramWindows.h"
#include "RegisterFile.h"
#include "RegisterModel.h"
#include "Startup.h"
#include "Unit1.h"
#include "UserSettingsOffDisk.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QStatusBar>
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

constexpr int kLines = 1000000;

// Watches the list while the open command runs. The open is over when the
// list has taken in every row (its per-row scroll range then spans all of
// them) and the list has painted with them in place.
class OpenWatcher : public QObject {
public:
    explicit OpenWatcher(QAbstractItemView *list) : list_(list) {
        list_->viewport()->installEventFilter(this);
        list_->verticalScrollBar()->installEventFilter(this);
    }
    ~OpenWatcher() override {
        list_->verticalScrollBar()->removeEventFilter(this);
        list_->viewport()->removeEventFilter(this);
    }

    void reset() {
        viewportPainted_ = false;
        paintedLaidOut_ = false;
    }
    [[nodiscard]] bool done() const { return paintedLaidOut_; }
    [[nodiscard]] bool laidOut() const {
        const QScrollBar *bar = list_->verticalScrollBar();
        return bar->maximum() + bar->pageStep() >= list_->model()->rowCount();
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::Paint) {
            return false;
        }
        // The list's rows are painted on the viewport; with the layout done
        // before this paint, it draws them at their final places. A paint of
        // the scroll bar alone counts only once the rows have been drawn.
        const bool viewport = watched == list_->viewport();
        viewportPainted_ = viewportPainted_ || viewport;
        if (viewportPainted_ && laidOut()) {
            paintedLaidOut_ = true;
        }
        return false;
    }

private:
    QAbstractItemView *list_;
    bool viewportPainted_ = false;
    bool paintedLaidOut_ = false;
};

// The program's windows, the main window opened once untimed (its file
// dialog is made on first use).
struct OpenFixture {
    kartoteka::ProgramWindows windows;
    TForm1 *form1;
    std::unique_ptr<OpenWatcher> watcher;

    explicit OpenFixture(const QString &file)
        : windows([file](QFileDialog &) { return file; }), form1(&windows.form1()) {
        windows.showMainWindow();
        while (form1->windowHandle() == nullptr || !form1->windowHandle()->isExposed()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        watcher = std::make_unique<OpenWatcher>(form1->ListBox1);
        (void)open();
    }
    OpenFixture(const OpenFixture &) = delete;
    OpenFixture &operator=(const OpenFixture &) = delete;
    ~OpenFixture() { watcher.reset(); }

    // Empties the list (untimed, and lets it paint empty), then runs the
    // open command until the list is laid out and painted.
    double open() {
        form1->Novy1->trigger();
        settle();
        watcher->reset();
        const auto start = Clock::now();
        form1->ToolButton2->click();
        while (!watcher->done()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        const auto end = Clock::now();
        if (form1->listModel().rowCount() != kLines) {
            std::fprintf(stderr, "the open command did not load the file\n");
            std::exit(1);
        }
        return seconds(start, end);
    }

    // Lets the emptied list lay itself out and paint before the next open.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
};

double timeLoadAlone(const std::string &file) {
    kartoteka::Register reg;
    const auto start = Clock::now();
    kartoteka::loadRegister(reg, file);
    return seconds(start, Clock::now());
}

// The child processes of the start-up figure: start as the program starts,
// through the same start-up, and quit as soon as the event loop runs.
int childFull(char **argv) {
    const kartoteka::Startup startup(argv[0]);
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    return startup.windows().exec();
}

int childMinimal(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.show();
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return QApplication::exec();
}

// The smallest window that shows text: a menu bar with one menu and a status
// bar with one label. The bare window above reads no font at all while it
// starts: offscreen, Qt first sets up fontconfig while it tears the
// application down.
int childTextWindow(int argc, char **argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu(QStringLiteral("Soubor"))->addAction(QStringLiteral("Konec"));
    window.statusBar()->addWidget(new QLabel(QStringLiteral("Počet studentů")));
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

constexpr int kRepeats = 7;

void benchStartup() {
    std::vector<double> full;
    std::vector<double> minimal;
    std::vector<double> textWindow;
    // Interleaved, so a slow spell of the machine falls on all alike.
    for (int i = 0; i < kRepeats * 2 + 1; ++i) {
        full.push_back(timeChild("--child-full"));
        minimal.push_back(timeChild("--child-minimal"));
        textWindow.push_back(timeChild("--child-text-window"));
    }
    std::printf("startup_ms: %.2f\n", median(full) * 1e3);
    std::printf("startup_minimal_ms: %.2f\n", median(minimal) * 1e3);
    std::printf("startup_text_window_ms: %.2f\n", median(textWindow) * 1e3);
    std::printf("startup_vs_minimal: %.2f\n", median(full) / median(minimal));
    std::printf("startup_vs_text_window: %.2f\n", median(full) / median(textWindow));
}

void benchOpen(int argc, char **argv) {
    QApplication app(argc, argv);
    kartoteka::keepUserSettingsOffDisk();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("million.txt"));
    const std::string file = writeTestFile(path, kLines);

    std::vector<double> open;
    std::vector<double> load;
    (void)timeLoadAlone(file); // brings the file into the page cache
    OpenFixture fixture(path);
    if (fixture.form1->ListBox1->verticalScrollMode() != QAbstractItemView::ScrollPerItem) {
        // The watcher reads the end of the layout off a per-row scroll range.
        std::fprintf(stderr, "the list no longer scrolls by rows; see OpenWatcher\n");
        std::exit(1);
    }
    for (int i = 0; i < kRepeats; ++i) {
        load.push_back(timeLoadAlone(file));
        open.push_back(fixture.open());
    }
    std::printf("open_ms: %.2f\n", median(open) * 1e3);
    std::printf("load_ms: %.2f\n", median(load) * 1e3);
    std::printf("open_vs_load: %.2f\n", median(open) / median(load));
}

// The median time of a repaint of a list showing one line of `length` bytes.
double timeRepaint(std::size_t length) {
    kartoteka::RegisterModel model;
    model.append(std::string(length, 'x'));
    kartoteka::ListBox view;
    view.setModel(&model);
    view.resize(618, 300);
    view.show();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    std::vector<double> times;
    for (int i = 0; i < kRepeats * 3; ++i) {
        const auto start = Clock::now();
        view.viewport()->repaint();
        times.push_back(seconds(start, Clock::now()));
    }
    return median(times);
}

void benchPaint(int argc, char **argv) {
    QApplication app(argc, argv);
    kartoteka::keepUserSettingsOffDisk();
    const double shortLine = timeRepaint(20);
    const double shownLine = timeRepaint(kartoteka::RegisterModel::kShownLineLength);
    const double longLine = timeRepaint(10 * 1000 * 1000);
    std::printf("paint_short_ms: %.3f\n", shortLine * 1e3);
    std::printf("paint_shown_ms: %.3f\n", shownLine * 1e3);
    std::printf("paint_long_ms: %.3f\n", longLine * 1e3);
    std::printf("paint_long_vs_shown: %.2f\n", longLine / shownLine);
}

} // namespace

// With no argument every figure is measured; "open", "startup" or "paint"
// measures one of them (for a profiler).
int main(int argc, char **argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const char *what = argc == 2 ? argv[1] : "";
    if (std::strcmp(what, "--child-full") == 0) {
        return childFull(argv);
    }
    if (std::strcmp(what, "--child-minimal") == 0) {
        return childMinimal(argc, argv);
    }
    if (std::strcmp(what, "--child-text-window") == 0) {
        return childTextWindow(argc, argv);
    }
    const bool all = argc == 1;
    if (all || std::strcmp(what, "startup") == 0) {
        benchStartup();
    }
    if (all || std::strcmp(what, "open") == 0) {
        benchOpen(argc, argv);
    }
    if (all || std::strcmp(what, "paint") == 0) {
        benchPaint(argc, argv);
    }
    return 0;
}
