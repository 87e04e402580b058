// The exception classes of the framework layer and their messages. Every failure is an
// exception of a named class that carries only its message.
#pragma once

#include <exception>
#include <initializer_list>
#include <string>

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    // `reason`: what the message alone does not say, in English: the system's error text of a
    // failed system call, or the rule that refused a file.
    Exception(std::string message, std::string reason)
        : FMessage(std::move(message)), FReason(std::move(reason)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const { return FMessage; }
    const std::string& Reason() const { return FReason; }
    void SetReason(std::string reason) { FReason = std::move(reason); }
    virtual const char* ClassName() const { return "Exception"; }

private:
    std::string FMessage;
    std::string FReason;
};

#define PELLORIA_EXCEPTION(Name, Base)                                                             \
    class Name : public Base {                                                                     \
    public:                                                                                        \
        using Base::Base;                                                                          \
        const char* ClassName() const override { return #Name; }                                   \
    }

// The silent abort: ends an operation without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
    using Exception::Exception;
    const char* ClassName() const override { return "EAbort"; }
};

PELLORIA_EXCEPTION(EConvertError, Exception);
PELLORIA_EXCEPTION(EOutOfMemory, Exception);
PELLORIA_EXCEPTION(EListError, Exception);
PELLORIA_EXCEPTION(EStreamError, Exception);
PELLORIA_EXCEPTION(EReadError, EStreamError);
PELLORIA_EXCEPTION(EWriteError, EStreamError);
PELLORIA_EXCEPTION(EFCreateError, EStreamError);
PELLORIA_EXCEPTION(EFOpenError, EStreamError);
PELLORIA_EXCEPTION(EInvalidGraphic, Exception);
PELLORIA_EXCEPTION(EInvalidGraphicOperation, Exception);

// Messages (UTF-8). "%s" stands for the names the message is formatted with.
inline constexpr const char* SAssignError = "%s を %s に代入することはできません";
inline constexpr const char* SReadError = "ストリームからの読み込みエラー";
inline constexpr const char* SWriteError = "ストリームへの書き込みエラー";
inline constexpr const char* SFCreateError = "ファイル %s を作成できません";
inline constexpr const char* SFOpenError = "ファイル %s は開けません";
inline constexpr const char* SMemoryStreamError =
    "メモリストリームの拡大中にメモリが足りなくなりました";
inline constexpr const char* SInvalidBitmap = "ビットマップイメージが不正です";
inline constexpr const char* SInvalidPixelFormat = "画像フォーマットが不正です";
inline constexpr const char* SScanLine = "スキャンライン のインデックスが範囲を越えました";
inline constexpr const char* SListIndexError = "リストのインデックスが範囲を超えました (%d)";

// Replaces each "%s" (and "%d") of `format` in turn by the next argument.
std::string FormatMessage(const char* format, std::initializer_list<std::string> args);
