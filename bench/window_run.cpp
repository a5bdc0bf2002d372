// Times the window's own runs, offscreen: the folder chosen as on the command line, then the
// generate button's run repeated, each on the album the run before left. For bench/bench.sh.
//   zenfo-window-run FOLDER RUNS PAUSE [TITLE...]
// Prints one line per run: its wall time in seconds. PAUSE seconds pass between the runs, outside
// the timing, as between a user's clicks. A TITLE per run sets the title field before it (a
// changed title rewrites the pages). Copies are cached where XDG_CACHE_HOME says.
#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#include "album/settings.h"
#include "ui/application.h"
#include "ui/radio_group.h"
#include "ui/unit1.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: zenfo-window-run FOLDER RUNS PAUSE [TITLE...]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    zenfo::ui::SetUpApplication(app);
    zenfo::ui::TForm1 form;
    bool failed = false;
    form.SetErrorBox([&failed](QWidget*, const QString&, const QString& text) {
        std::fprintf(stderr, "zenfo-window-run: %s\n", text.toUtf8().constData());
        failed = true;
    });
    form.show();
    QCoreApplication::processEvents();
    form.ChooseAtStart(argv[1]);
    // No browser: the run alone is timed.
    form.RadioGroup6->SetItemIndex(static_cast<int>(zenfo::AfterRunChoice::NoAction));
    const int runs = std::atoi(argv[2]);
    const auto pause = std::chrono::duration<double>(std::atof(argv[3]));
    for (int run = 0; run < runs; ++run) {
        if (run > 0) std::this_thread::sleep_for(pause);
        if (4 + run < argc) form.Edit1->setText(QString::fromUtf8(argv[4 + run]));
        const auto start = std::chrono::steady_clock::now();
        try {
            form.MakeThumbNailClick();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "zenfo-window-run: %s\n", e.what());
            return 1;
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%.4f\n", took.count());
        std::fflush(stdout);
        QCoreApplication::processEvents();
        // The generate button comes back only with a folder choice.
        form.ChooseAtStart(argv[1]);
    }
    return failed ? 1 : 0;
}
