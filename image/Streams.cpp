/*
 * Implements the stream classes. TStream builds size queries, whole-buffer reads and writes, and
 * copying on the virtual Read, Write and Seek. TMemoryStream keeps one malloc'd block with a size
 * and a larger capacity. THandleStream and TFileStream wrap a platform file handle and record the
 * last system error, so a failure can be reported in the system's own words. SaveFileSafely writes
 * through a temporary file and replaces the target only after the write and the close have both
 * succeeded.
 */
#include "image/Streams.h"
#include "image/Exceptions.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// None of the stream classes has a factory, so none is made by class reference.
PELLORIA_CLASS_INFO(TStream, TObject, nullptr);
PELLORIA_CLASS_INFO(TMemoryStream, TStream, nullptr);
PELLORIA_CLASS_INFO(THandleStream, TStream, nullptr);
PELLORIA_CLASS_INFO(TFileStream, THandleStream, nullptr);

// ---- TStream ----

int64_t TStream::GetSize() {
    // Finds the size by seeking to the end and back, which works for any stream whose Seek handles
    // all three origins; the position is restored afterwards.
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size;
}

void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int64_t count) {
    // A short read throws, and a count of 0 skips the call.
    if (count != 0 && Read(buffer, count) != count) throw EReadError(SReadError);
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
    if (count != 0 && Write(buffer, count) != count) throw EWriteError(SWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    // A count of 0 means the whole source from its start, not zero bytes.
    if (count == 0) {
        source.SetPosition(0);
        count = source.GetSize();
    }
    const int64_t total = count;
    constexpr int64_t kChunk = 61440;
    // The buffer holds the smaller of the count and 60 KiB, so 150000 bytes are copied as 61440,
    // 61440 and 27120.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[static_cast<size_t>(std::min(count, kChunk))]);
    while (count > 0) {
        const int64_t n = std::min(count, kChunk);
        source.ReadBuffer(buffer.get(), n);
        WriteBuffer(buffer.get(), n);
        count -= n;
    }
    // Returns the bytes copied; a failure part-way throws from ReadBuffer or WriteBuffer.
    return total;
}

// ---- TMemoryStream ----

TMemoryStream::~TMemoryStream() {
    std::free(FMemory);
}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
    // Seek allows positions beyond the end, and a read there returns 0.
    if (count <= 0 || FPosition >= FSize) return 0;
    const int64_t n = std::min(count, FSize - FPosition);
    std::memcpy(buffer, FMemory + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
    // A write after seeking past the end stretches the size up to the new end.
    if (count <= 0 || FPosition < 0) return 0;
    const int64_t end = FPosition + count;
    if (end > FSize) {
        // Capacity grows before the copy, so the memcpy always fits.
        if (end > FCapacity) SetCapacity(end);
        FSize = end;
    }
    std::memcpy(FMemory + FPosition, buffer, static_cast<size_t>(count));
    FPosition = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    switch (origin) {
    case TSeekOrigin::soBeginning:
        FPosition = offset;
        break;
    case TSeekOrigin::soCurrent:
        FPosition += offset;
        break;
    case TSeekOrigin::soEnd:
        FPosition = FSize + offset;
        break;
    }
    return FPosition;
}

void TMemoryStream::SetSize(int64_t size) {
    // A negative size counts as 0, and shrinking keeps the capacity.
    if (size < 0) size = 0;
    if (size > FCapacity) SetCapacity(size);
    FSize = size;
    // The position is pulled back to the new end.
    if (FPosition > size) FPosition = size;
}

// Capacity grows in steps of 8192 bytes. Growth is also at least a quarter of what is held,
// so that a stream written in many pieces is not copied over and over.
void TMemoryStream::SetCapacity(int64_t capacity) {
    constexpr int64_t kDelta = 8192;
    // Growth is at least a quarter of what is held: at capacity 65536, a request for 70000 becomes
    // 81920.
    if (capacity > FCapacity) capacity = std::max(capacity, FCapacity + FCapacity / 4);
    // Rounds up to a multiple of 8192, so 70000 becomes 73728.
    capacity = (capacity + kDelta - 1) & ~(kDelta - 1);
    if (capacity == FCapacity) return;
    // A capacity of 0 frees the block instead of calling realloc with zero.
    if (capacity == 0) {
        std::free(FMemory);
        FMemory = nullptr;
        FCapacity = 0;
        return;
    }
    void* grown = std::realloc(FMemory, static_cast<size_t>(capacity));
    // A failed realloc keeps the old block, so the stream stays as it was when this throws.
    if (grown == nullptr) throw EStreamError(SMemoryStreamError);
    FMemory = static_cast<uint8_t*>(grown);
    FCapacity = capacity;
}

void TMemoryStream::Clear() {
    std::free(FMemory);
    FMemory = nullptr;
    FSize = FPosition = FCapacity = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    // Loads the whole source from its start, wherever its position was.
    source.SetPosition(0);
    const int64_t count = source.GetSize();
    SetSize(count);
    // SetSize has already made the capacity at least `count`, so the read fits.
    if (count != 0) source.ReadBuffer(FMemory, count);
    FPosition = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& target) {
    // Writes all the data from the start, whatever the position.
    if (FSize != 0) target.WriteBuffer(FMemory, FSize);
}

void TMemoryStream::SaveToFile(const std::string& fileName) {
    SaveFileSafely(fileName, [this](TStream& stream) { SaveToStream(stream); });
}

// ---- THandleStream / TFileStream ----

THandleStream::~THandleStream() {
    // Closes only if Close has not already done so.
    if (FHandle != platform::kInvalidFile) platform::FileClose(FHandle);
}

bool THandleStream::Close() {
    if (FHandle == platform::kInvalidFile) return true;
    const bool ok = platform::FileClose(FHandle);
    if (!ok) FLastError = errno;
    // The handle is dropped even when closing failed, so neither a second Close nor the destructor
    // closes it again.
    FHandle = platform::kInvalidFile;
    return ok;
}

int64_t THandleStream::Read(void* buffer, int64_t count) {
    if (count <= 0) return 0;
    // Cleared so that a short read at the end is not blamed on an error left over from an earlier
    // call.
    errno = 0;
    const int64_t n = platform::FileRead(FHandle, buffer, count);
    if (n < count && errno != 0) FLastError = errno; // a short read at the end sets none
    // A failing call counts as 0 bytes, which makes ReadBuffer throw.
    return n < 0 ? 0 : n;
}

int64_t THandleStream::Write(const void* buffer, int64_t count) {
    if (count <= 0) return 0;
    errno = 0;
    const int64_t n = platform::FileWrite(FHandle, buffer, count);
    if (n < count && errno != 0) FLastError = errno;
    return n < 0 ? 0 : n;
}

int64_t THandleStream::Seek(int64_t offset, TSeekOrigin origin) {
    const int whence = origin == TSeekOrigin::soBeginning ? platform::kSeekBegin
                       : origin == TSeekOrigin::soCurrent ? platform::kSeekCurrent
                                                          : platform::kSeekEnd;
    // Returns whatever the platform seek returns, as the new position.
    return platform::FileSeek(FHandle, offset, whence);
}

void THandleStream::SetSize(int64_t) {}

namespace {
platform::FileHandle OpenFile(const std::string& fileName, uint16_t mode) {
    if (mode == fmCreate) {
        const platform::FileHandle h = platform::FileCreate(fileName);
        if (h == platform::kInvalidFile)
            throw EFCreateError(FormatMessage(SFCreateError, {fileName}),
                                platform::SystemErrorText(errno));
        return h;
    }
    // The low two bits give the access mode, and anything other than read-only opens for reading
    // and writing.
    const bool write = (mode & 3) != fmOpenRead;
    const platform::FileHandle h =
        write ? platform::FileOpenReadWrite(fileName) : platform::FileOpenRead(fileName);
    if (h == platform::kInvalidFile)
        throw EFOpenError(FormatMessage(SFOpenError, {fileName}), platform::SystemErrorText(errno));
    return h;
}
} // namespace

TFileStream::TFileStream(const std::string& fileName, uint16_t mode)
    : THandleStream(OpenFile(fileName, mode)), FFileName(fileName) {}

void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write) {
    // The target is replaced only at Replace, after everything else has succeeded.
    platform::TempFile temp(fileName);
    if (!temp.Valid()) throw EFCreateError(FormatMessage(SFCreateError, {fileName}), temp.Error());
    // The stream owns the duplicated handle and closes it itself.
    THandleStream stream(temp.DuplicateHandle());
    try {
        if (stream.Handle() == platform::kInvalidFile)
            throw EFCreateError(FormatMessage(SFCreateError, {fileName}),
                                platform::SystemErrorText(errno));
        write(stream);
        // A failed close counts as a failed write and is checked before the target is replaced.
        if (!stream.Close()) throw EWriteError(SWriteError);
        if (!temp.Replace())
            throw EFCreateError(FormatMessage(SFCreateError, {fileName}), temp.Error());
    } catch (Exception& e) {
        // A write the system refused (a full disk, say) is named by the system's own words,
        // whatever the writer made of it.
        if (e.Reason().empty() && stream.LastError() != 0)
            e.SetReason(platform::SystemErrorText(stream.LastError()));
        // Rethrows the same exception object, with its type and any added reason kept.
        throw;
    }
}
