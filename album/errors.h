// The system's error classes. Each carries the message text that the window's error report or
// zenfo-make shows as it stands (UTF-8).
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace zenfo {

// Base of every error that zenfo reports to the user.
class ZenfoError : public std::runtime_error {
  public:
    explicit ZenfoError(const std::string& message) : std::runtime_error(message) {}
};

// The system's text for errno (strerror in the user's locale).
std::string SystemErrorText(int errnum);

// A file could not be opened for reading: 'ファイル "<path>". <system text> は開けません'.
class EFOpenError : public ZenfoError {
  public:
    EFOpenError(const std::string& path, int errnum);
};

// A fatal libjpeg error: "JPEG エラー #<code>" with the library's message code, or with one of
// zenfo's own codes below for a photo the library would decode but zenfo refuses as damaged.
class EJPEG : public ZenfoError {
  public:
    explicit EJPEG(int code);
    int Code() const { return code_; }

  private:
    int code_;
};

// zenfo's own EJPEG codes, above the library's range (which ends below 200).
// A file with more scans than any encoder writes (over 100): its decode time has no bound.
inline constexpr int kTooManyScansCode = 1100;

// A raster could not be made: "システム リソースが足りません" unless a system text is given.
// Made without the system text it needs no memory: its message is shared with one made when the
// program starts (the message of a standard exception is reference-counted), so that want of
// memory can always be reported.
class EOutOfResources : public ZenfoError {
  public:
    EOutOfResources() noexcept;
    explicit EOutOfResources(const std::string& systemText);
};

// An EOutOfResources made when the program started, to be raised (std::rethrow_exception) or
// handed to another thread where nothing may be allocated.
std::exception_ptr OutOfResourcesError() noexcept;

// An output picture could not be created or written:
// 'ファイル "<path>". <system text> を作成できません'.
class EFCreateError : public ZenfoError {
  public:
    EFCreateError(const std::string& path, int errnum);
};

// A page file could not be created or written; the message follows errno:
// ENOENT/ENOTDIR "ファイル名の指定が間違っています", EMFILE/ENFILE
// "オープンしたファイルが多すぎます", EACCES/EPERM/EROFS "ファイルへのアクセスが拒否されました",
// else "I/O エラー (<errno>)".
class EInOutError : public ZenfoError {
  public:
    explicit EInOutError(int errnum);
    int Errno() const { return errno_; }

  private:
    int errno_;
};

// Another run holds the photo folder: 'フォルダ "<folder>" では別のアルバムの作成が進行中です'.
class EFolderBusy : public ZenfoError {
  public:
    explicit EFolderBusy(const std::string& folder);
};

// A file under an output name (index.html or a photo page) is not a page this program made, so
// the run does not replace it: 'ファイル "<path>"
// はこのプログラムが作ったページではないので置き換えません'.
class EForeignPage : public ZenfoError {
  public:
    explicit EForeignPage(const std::string& path);
};

// The run was stopped by the user (a signal, or the window closed) before it finished:
// "アルバムの作成が中断されました".
class ERunInterrupted : public ZenfoError {
  public:
    ERunInterrupted();
};

// The text the standard error report shows: the message, with "." appended when its last byte
// sorts above "." (so a message ending in a Japanese character gets one).
std::string ErrorReportText(const std::string& message);

}  // namespace zenfo
