// The texts the program shows, in one keyed catalogue: the lines it writes, its boxes and
// questions, the about panel and the popup menu. Each text is written once, in English; the
// texts of the window and the failure line also in Japanese, which a user whose language is
// Japanese reads instead. "%s" and "%d" stand for the values a text is formatted with. The
// reasons after a failure line and the usage are English whatever the language.
#pragma once

#include <initializer_list>
#include <string>

enum class TextId {
    // The failure of one file: its name (as given), then the reason apart.
    NotConverted,
    // The about panel and the popup menu.
    NoPluginsFound,
    PluginsFound, // the number of plug-ins
    OkButton,
    AboutMenuItem,
    // The question before a file is replaced, and its answers in order.
    ReplaceQuestion, // the target's name
    AnswerYes,
    AnswerYesToAll,
    AnswerNo,
    AnswerCancel,
    // One line of standard error about a file that is not converted and has not failed, or
    // that names nothing.
    NoSuchFile,
    SkippedFolder,
    SkippedNotAFile,
    SkippedBefore1980,
    SkippedPng,
    SkippedExisting,    // the source, the target
    SkippedNotReplaced, // the source, the target
    Cancelled,          // the number of files left
    WildcardMatches,    // the pattern, the number of matches, the first
    // --verbose: a line per file and the run's sum, on standard output.
    ConvertedLine, // source, target, width, height, size, seconds
    Summary,       // converted, failed, skipped
    // The command line.
    OptionUnknown,
    OptionLetterUnknown,
    OptionAmbiguous, // the option, the options it may mean
    OptionNeedsValue,
    OptionLetterNeedsValue,
    OptionTakesNoValue,
    OptionValueEmpty,
    TryHelp,
    OutputFolderFailed,
    // Drop mode without a display.
    NoDisplayForWindow,
    Count
};

enum class Language { English, Japanese };

// The language the locale asks for (platform::UserLanguage): Japanese for "ja", English for
// any other or none.
Language LanguageOfLocale();

// The language of the texts, chosen from the locale the first time it is asked for; tests
// set it.
Language TextLanguage();
void SetTextLanguage(Language language);

// A text in the language of the texts, or in `language`, as written.
const char* Text(TextId id);
const char* Text(TextId id, Language language);
// A text with its "%s" and "%d" replaced by `args` in turn.
std::string FormatText(TextId id, std::initializer_list<std::string> args);

class Exception;
// "<class>: <message>" of a failure no file stands for (the plug-ins could not be loaded).
// The plug-in host's messages are Japanese: outside Japanese the failure's English reason
// stands in for the message, where it has one.
std::string ExceptionText(const Exception& e);
