#include "album/errors.h"

#include <cerrno>
#include <cstring>

#include "album/pages/text.h"

namespace zenfo {

std::string SystemErrorText(int errnum) {
    // strerror follows LC_MESSAGES, which every program sets from the environment at start.
    return std::strerror(errnum);
}

namespace {
std::string InOutMessage(int errnum) {
    switch (errnum) {
        case ENOENT:
        case ENOTDIR:
            return "ファイル名の指定が間違っています";
        case EMFILE:
        case ENFILE:
            return "オープンしたファイルが多すぎます";
        case EACCES:
        case EPERM:
        case EROFS:
            return "ファイルへのアクセスが拒否されました";
        default:
            return "I/O エラー (" + std::to_string(errnum) + ")";
    }
}
}  // namespace

EFOpenError::EFOpenError(const std::string& path, int errnum)
    : ZenfoError("ファイル \"" + DisplayName(path) + "\". " + SystemErrorText(errnum) +
                 " は開けません") {}

EJPEG::EJPEG(int code) : ZenfoError("JPEG エラー #" + std::to_string(code)), code_(code) {}

namespace {

constexpr const char* kResourcesText = "システム リソースが足りません";

// The one resource error whose message the others share, and its exception_ptr: made during
// static initialisation, while memory is there to be had.
const EOutOfResources& PrototypeResourcesError() {
    static const EOutOfResources prototype{std::string(kResourcesText)};
    return prototype;
}

const std::exception_ptr& PreparedResourcesError() {
    static const std::exception_ptr prepared = std::make_exception_ptr(PrototypeResourcesError());
    return prepared;
}

[[maybe_unused]] const bool kResourcesErrorMade = (PreparedResourcesError(), true);

}  // namespace

// Copying a standard exception copies a reference to its message, never the text.
EOutOfResources::EOutOfResources() noexcept : EOutOfResources(PrototypeResourcesError()) {}
EOutOfResources::EOutOfResources(const std::string& systemText)
    : ZenfoError(systemText.empty() ? std::string(kResourcesText) : systemText) {}

std::exception_ptr OutOfResourcesError() noexcept {
    return PreparedResourcesError();
}

EFCreateError::EFCreateError(const std::string& path, int errnum)
    : ZenfoError("ファイル \"" + DisplayName(path) + "\". " + SystemErrorText(errnum) +
                 " を作成できません") {}

EInOutError::EInOutError(int errnum) : ZenfoError(InOutMessage(errnum)), errno_(errnum) {}

EFolderBusy::EFolderBusy(const std::string& folder)
    : ZenfoError("フォルダ \"" + DisplayName(folder) + "\" では別のアルバムの作成が進行中です") {}

EForeignPage::EForeignPage(const std::string& path)
    : ZenfoError("ファイル \"" + DisplayName(path) +
                 "\" はこのプログラムが作ったページではないので置き換えません") {}

ERunInterrupted::ERunInterrupted() : ZenfoError("アルバムの作成が中断されました") {}

std::string ErrorReportText(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') {
        return message + ".";
    }
    return message;
}

}  // namespace zenfo
