// Byte streams: the abstract TStream with exact reads and writes, the growable in-memory
// TMemoryStream, and TFileStream over a file of the file system.
#pragma once

#include "image/Object.h"
#include "platform/Files.h"

#include <cstdint>
#include <functional>
#include <string>

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
    PELLORIA_CLASS(TStream)
public:
    // Move up to `count` bytes and return how many were moved.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;

    int64_t GetPosition() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
    virtual int64_t GetSize();
    virtual void SetSize(int64_t size);

    // Move exactly `count` bytes or raise EReadError / EWriteError.
    void ReadBuffer(void* buffer, int64_t count);
    void WriteBuffer(const void* buffer, int64_t count);
    // Copies `count` bytes from the source's position; 0 copies the whole source from its start.
    int64_t CopyFrom(TStream& source, int64_t count);
};

class TMemoryStream : public TStream {
    PELLORIA_CLASS(TMemoryStream)
public:
    TMemoryStream() = default;
    ~TMemoryStream() override;
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return FSize; }
    void SetSize(int64_t size) override;

    uint8_t* Memory() { return FMemory; }
    const uint8_t* Memory() const { return FMemory; }
    int64_t Capacity() const { return FCapacity; }
    void Clear();
    void LoadFromStream(TStream& source);
    void LoadFromFile(const std::string& fileName);
    void SaveToStream(TStream& target);
    // Written as SaveFileSafely writes.
    void SaveToFile(const std::string& fileName);

private:
    void SetCapacity(int64_t capacity);

    uint8_t* FMemory = nullptr;
    int64_t FSize = 0;
    int64_t FPosition = 0;
    int64_t FCapacity = 0;
};

// Wraps an open file handle, which it closes when destroyed.
class THandleStream : public TStream {
    PELLORIA_CLASS(THandleStream)
public:
    explicit THandleStream(platform::FileHandle handle) : FHandle(handle) {}
    ~THandleStream() override;
    THandleStream(const THandleStream&) = delete;
    THandleStream& operator=(const THandleStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    void SetSize(int64_t size) override;
    platform::FileHandle Handle() const { return FHandle; }
    // Closes the handle now; false when the close reported a failure (data not written).
    bool Close();
    // The system's error number of the last read, write or close that failed; 0 when none did.
    int LastError() const { return FLastError; }

protected:
    platform::FileHandle FHandle;
    int FLastError = 0;
};

enum TFileMode : uint16_t {
    fmOpenRead = 0x0000,
    fmOpenWrite = 0x0001,
    fmOpenReadWrite = 0x0002,
    fmShareDenyWrite = 0x0020,
    fmCreate = 0xFFFF,
};

class TFileStream : public THandleStream {
    PELLORIA_CLASS(TFileStream)
public:
    // fmCreate makes or empties the file (EFCreateError); the open modes open an existing one
    // (EFOpenError). On Linux nothing enforces "deny write" sharing.
    TFileStream(const std::string& fileName, uint16_t mode);
    const std::string& FileName() const { return FFileName; }

private:
    std::string FFileName;
};

// Writes the file `fileName` the safe way: `write` fills a temporary file beside it
// (platform::TempFile), which replaces the file only once it is complete and only where the
// target rules allow (no link, folder, device or read-only file is replaced). A failure
// raises EFCreateError or the writer's own error, with the system's reason for a write it
// refused, and leaves neither a broken file nor the temporary one.
void SaveFileSafely(const std::string& fileName, const std::function<void(TStream&)>& write);
