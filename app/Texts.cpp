/*
 * Looks up every text in a compile-time array indexed directly by the TextId value, taking the
 * Japanese text when that language is asked for and the entry has one, and the English one
 * otherwise. The language is read from the locale on first use and cached in a namespace-scope
 * optional, which SetTextLanguage overwrites; Text without a language, FormatText and
 * ExceptionText all follow that cached choice. Two static_asserts tie the array to the enum so the
 * direct indexing stays valid.
 */
#include "app/Texts.h"

#include "image/Exceptions.h"
#include "platform/System.h"

#include <iterator>
#include <optional>

namespace {

// One catalogue row; id is not used for lookup, only by the compile-time order check against the
// row's position.
struct Entry {
    TextId id;
    const char* english;
    const char* japanese; // null: the English text in both
};

// In the order of TextId.
constexpr Entry kCatalogue[] = {
    {TextId::NotConverted, "%s could not be converted.", "%s は処理できませんでした."},
    {TextId::NoPluginsFound, "No Susie plug-ins were found.",
     "SUSIEプラグインは見つかりませんでした."},
    {TextId::PluginsFound, "Susie plug-ins found: %d", "%d個のSUSIEプラグインが見つかっています."},
    {TextId::OkButton, "&OK", "おっけい(&O)"},
    {TextId::AboutMenuItem, "&About...", "バージョン情報(&A)..."},
    {TextId::ReplaceQuestion, "%s exists: replace it?", "%s は既にあります. 置き換えますか?"},
    {TextId::AnswerYes, "&Yes", "はい(&Y)"},
    {TextId::AnswerYesToAll, "Yes to &all", "すべてはい(&A)"},
    {TextId::AnswerNo, "&No", "いいえ(&N)"},
    {TextId::AnswerCancel, "Cancel", "キャンセル"},
    {TextId::NoSuchFile, "%s: no such file", nullptr},
    {TextId::SkippedFolder, "%s: a folder, not a file: skipped", nullptr},
    {TextId::SkippedNotAFile, "%s: not a regular file (a device, FIFO or socket): skipped",
     nullptr},
    {TextId::SkippedBefore1980, "%s: dated before 1980 or after 2107: skipped", nullptr},
    {TextId::SkippedPng, "%s: a PNG already: skipped", nullptr},
    {TextId::SkippedExisting, "%s: skipped, as %s exists", nullptr},
    {TextId::SkippedNotReplaced, "%s: skipped, as %s was not to be replaced", nullptr},
    {TextId::Cancelled, "cancelled: %d more not converted", nullptr},
    {TextId::WildcardMatches, "%s matches %d files: only the first, %s, is converted", nullptr},
    {TextId::ConvertedLine, "%s -> %s (%dx%d, %s, %s s)", nullptr},
    {TextId::Summary, "%d converted, %d failed, %d skipped", nullptr},
    {TextId::OptionUnknown, "pelloria: unrecognized option '%s'", nullptr},
    {TextId::OptionLetterUnknown, "pelloria: invalid option -- '%s'", nullptr},
    {TextId::OptionAmbiguous, "pelloria: option '%s' is ambiguous; possibilities:%s", nullptr},
    {TextId::OptionNeedsValue, "pelloria: option '%s' requires an argument", nullptr},
    {TextId::OptionLetterNeedsValue, "pelloria: option requires an argument -- '%s'", nullptr},
    {TextId::OptionTakesNoValue, "pelloria: option '%s' doesn't allow an argument", nullptr},
    {TextId::OptionValueEmpty, "pelloria: option '%s' needs a name that is not empty", nullptr},
    {TextId::TryHelp, "Try 'pelloria --help' for more information.", nullptr},
    {TextId::OutputFolderFailed, "pelloria: the output folder cannot be made: %s", nullptr},
    {TextId::NoDisplayForWindow,
     "pelloria: the drop window needs a graphical session (no display can be used);\n"
     "pelloria: name the files on the command line to convert them without one.",
     nullptr},
};
// Adding an enumerator without an entry, or an entry without an enumerator, stops the build here.
static_assert(std::size(kCatalogue) == static_cast<size_t>(TextId::Count),
              "one entry for every text");

// Text indexes by the enum's value rather than searching, so two swapped rows would return the
// wrong text; this check compares each row's id with its index at compile time.
constexpr bool InOrder() {
    for (size_t i = 0; i < std::size(kCatalogue); ++i)
        if (kCatalogue[i].id != static_cast<TextId>(i)) return false;
    return true;
}
static_assert(InOrder(), "the catalogue is in the order of TextId");

// Empty until TextLanguage is first asked or SetTextLanguage is called.
std::optional<Language> chosenLanguage;

} // namespace

// An exact match on "ja"; any other value the platform reports gives English.
Language LanguageOfLocale() {
    return platform::UserLanguage() == "ja" ? Language::Japanese : Language::English;
}

Language TextLanguage() {
    // After the first call, or after SetTextLanguage, the locale is never read again.
    if (!chosenLanguage) chosenLanguage = LanguageOfLocale();
    return *chosenLanguage;
}

void SetTextLanguage(Language language) {
    chosenLanguage = language;
}

// The id must be below Count, since Count itself would index past the array. Example: NoSuchFile
// asked for in Japanese returns the English text, as its Japanese pointer is null.
const char* Text(TextId id, Language language) {
    const Entry& entry = kCatalogue[static_cast<size_t>(id)];
    return language == Language::Japanese && entry.japanese != nullptr ? entry.japanese
                                                                       : entry.english;
}

const char* Text(TextId id) {
    return Text(id, TextLanguage());
}

// The placeholders are filled in the current text language's version of the text.
std::string FormatText(TextId id, std::initializer_list<std::string> args) {
    return FormatMessage(Text(id), args);
}

// Only in English with a non-empty reason does the reason replace the message; in Japanese the
// message is always used.
std::string ExceptionText(const Exception& e) {
    const bool english = TextLanguage() == Language::English && !e.Reason().empty();
    return std::string(e.ClassName()) + ": " + (english ? e.Reason() : e.Message());
}
