// zenfo: the window program. Shows the main window, on the folder or photo named on the command
// line when there is one, and handles its events until it is closed.
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "ui/application.h"
#include "ui/command_line.h"
#include "ui/unit1.h"

namespace {

std::vector<std::string> Arguments(const QStringList& arguments) {
    std::vector<std::string> args;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        args.push_back(QFile::encodeName(arguments[i]).toStdString());
    }
    return args;
}

// --help and --version answer before Qt is started: they need no display.
int AnswerWithoutWindow(const zenfo::ui::WindowCommandLine& line) {
    const zenfo::MessageLanguage language = zenfo::UserMessageLanguage();
    if (line.Help) {
        std::cout << zenfo::ui::WindowUsage(language);
        return 0;
    }
    if (line.Version) {
        std::cout << "zenfo " ZENFO_VERSION "\n";
        return 0;
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    if (const int status = AnswerWithoutWindow(
            zenfo::ui::ParseWindowArguments(std::vector<std::string>(argv + 1, argv + argc)));
        status >= 0) {
        return status;
    }
    QApplication app(argc, argv);
    // What is left once Qt has taken its own options (-platform and the like).
    const zenfo::ui::WindowCommandLine line =
        zenfo::ui::ParseWindowArguments(Arguments(QCoreApplication::arguments()));
    if (!line.Error.empty()) {
        const zenfo::MessageLanguage language = zenfo::UserMessageLanguage();
        std::cerr << "zenfo: "
                  << (language == zenfo::MessageLanguage::Japanese ? "不明なオプション "
                                                                   : "unknown option ")
                  << line.Error << " (" << zenfo::ui::WindowUsageHint(language) << ")\n";
        return 2;
    }
    zenfo::ui::SetUpApplication(app);
    zenfo::ui::TForm1 form;
    if (!line.Start.empty()) form.ChooseAtStart(zenfo::ui::StartPath(line.Start));
    form.show();
    app.exec();
    return 0;
}
