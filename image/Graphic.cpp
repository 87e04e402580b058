/*
 * Implements the shared parts of the graphic model. Assign hands off to the source's AssignTo, and
 * the base AssignTo raises EConvertError. Changes set Modified before OnChange runs, equality
 * compares saved bytes, and file loading adds the stream's system error text to an exception that
 * has no reason.
 */
#include "image/Graphic.h"
#include "image/Component.h"
#include "image/Exceptions.h"
#include "image/Streams.h"
#include "platform/Display.h"

#include <cerrno>
#include <cstring>

PELLORIA_CLASS_INFO(TPersistent, TObject, nullptr);
PELLORIA_CLASS_INFO(TGraphic, TPersistent, nullptr);
PELLORIA_CLASS_INFO(TComponent, TPersistent, nullptr);

TColor ColorToRGB(TColor color) {
    // A negative value is taken as a system colour whose index is its low byte. Any other value
    // keeps only its low 24 bits.
    if (color < 0) return static_cast<TColor>(platform::GetSysColor(color & 0xFF));
    return color & 0xFFFFFF;
}

// ---- TPersistent ----

void TPersistent::Assign(TPersistent* source) {
    // AssignError never returns, so the next line runs only with a non-null source.
    if (source == nullptr) AssignError(nullptr);
    source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* dest) {
    dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent* source) const {
    throw EConvertError(
        FormatMessage(SAssignError, {source ? source->ClassName() : "nil", ClassName()}));
}

// ---- TCanvas ----

void TCanvas::StretchDraw(const TRect& rect, TGraphic* graphic) {
    if (graphic != nullptr) graphic->Draw(this, rect);
}

// ---- TGraphic ----

void TGraphic::Changed(TObject*) {
    Modified = true;
    if (OnChange) OnChange(this);
}

bool TGraphic::Equals(TGraphic* graphic) {
    if (graphic == nullptr || graphic->ClassType() != ClassType()) return false;
    // Two empty graphics are equal without being saved; an empty one never equals a non-empty one.
    if (GetEmpty() || graphic->GetEmpty()) return GetEmpty() && graphic->GetEmpty();
    TMemoryStream mine, theirs;
    SaveToStream(mine);
    graphic->SaveToStream(theirs);
    // The sizes are compared first, so memcmp never reads past the shorter buffer.
    return mine.GetSize() == theirs.GetSize() &&
           std::memcmp(mine.Memory(), theirs.Memory(), static_cast<size_t>(mine.GetSize())) == 0;
}

HPALETTE TGraphic::GetPalette() {
    return nullptr;
}

bool TGraphic::GetTransparent() const {
    return FTransparent;
}

void TGraphic::ReadData(TStream& stream) {
    LoadFromStream(stream);
}

void TGraphic::SetPalette(HPALETTE) {}

void TGraphic::SetTransparent(bool value) {
    // Setting the current value again leaves Modified alone and fires no OnChange.
    if (value != FTransparent) {
        FTransparent = value;
        Changed(this);
    }
}

void TGraphic::WriteData(TStream& stream) {
    SaveToStream(stream);
}

void TGraphic::LoadFromFile(const std::string& fileName) {
    TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
    try {
        LoadFromStream(stream);
    } catch (Exception& e) {
        // A reason set by the thrower is kept; the system text is added only when the stream
        // recorded an error.
        if (e.Reason().empty() && stream.LastError() != 0)
            e.SetReason(platform::SystemErrorText(stream.LastError()));
        throw;
    }
}

void TGraphic::SaveToFile(const std::string& fileName) {
    SaveFileSafely(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

void TGraphic::Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow,
                        const TRect& r, const std::string& msg) {
    if (OnProgress) OnProgress(sender, stage, percentDone, redrawNow, r, msg);
}
