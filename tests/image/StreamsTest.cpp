// Streams: exact reads and writes, the memory stream's growth, file errors with their
// messages, and the graphic's safe save.
#include "TestBmp.h"

#include "image/Exceptions.h"
#include "image/Streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>

namespace {

TEST(MemoryStream, ReadWriteSeekAndGrowth) {
    TMemoryStream s;
    const char text[] = "abcdef";
    EXPECT_EQ(s.Write(text, 6), 6);
    EXPECT_EQ(s.GetSize(), 6);
    // The capacity grows in steps of 8192 bytes, so even 6 bytes reserve one whole step.
    EXPECT_EQ(s.Capacity() % 8192, 0);
    // Seeking 2 before the end of 6 bytes puts the position at 4, so the 5-byte read below gets
    // only 2.
    s.Seek(-2, TSeekOrigin::soEnd);
    // One byte more than the read returns, zeroed, so the bytes read form a terminated string for
    // EXPECT_STREQ.
    char two[3] = {};
    EXPECT_EQ(s.Read(two, 5), 2); // fewer than asked at the end
    EXPECT_STREQ(two, "ef");
    s.SetPosition(10); // writing past the end extends the stream
    s.Write(text, 1);
    // Position 10 plus the 1 byte written gives size 11.
    EXPECT_EQ(s.GetSize(), 11);
    s.SetSize(3);
    // Shrinking below the position pulls the position back to the new size, from 11 to 3.
    EXPECT_EQ(s.GetPosition(), 3);
    EXPECT_EQ(std::memcmp(s.Memory(), "abc", 3), 0);
}

TEST(MemoryStream, ExactReadsAndCopies) {
    TMemoryStream source;
    source.Write("0123456789", 10);
    char buffer[16];
    source.SetPosition(8);
    try {
        // Only 2 of the 10 bytes are left after position 8, so an exact 3-byte read throws instead
        // of returning 2.
        source.ReadBuffer(buffer, 3);
        FAIL();
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Message(), "ストリームからの読み込みエラー");
    }
    TMemoryStream whole;
    // A count of 0 copies from the source's start, even though its position is still 8.
    whole.CopyFrom(source, 0); // the whole source from its start
    EXPECT_EQ(whole.GetSize(), 10);
    source.SetPosition(2);
    TMemoryStream part;
    // A non-zero count copies from the current position: bytes 2 to 5, "2345".
    part.CopyFrom(source, 4);
    EXPECT_EQ(std::memcmp(part.Memory(), "2345", 4), 0);
}

// A stream that takes fewer bytes than it is given.
class FullStream : public TStream {
public:
    int64_t Read(void*, int64_t) override { return 0; }
    // Accepts half of what it is given, 2 of 4 bytes, so WriteBuffer sees a short write.
    int64_t Write(const void*, int64_t count) override { return count / 2; }
    int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
};

TEST(Stream, ShortWriteIsAWriteError) {
    FullStream s;
    try {
        s.WriteBuffer("abcd", 4);
        FAIL();
    } catch (const EWriteError& e) {
        EXPECT_EQ(e.Message(), "ストリームへの書き込みエラー");
    }
}

TEST(FileStream, ErrorsNameTheFile) {
    const std::string dir = TempDir();
    // The folder "none" does not exist in the fresh temporary folder, so both the create and the
    // open below fail, and each message holds the full path.
    const std::string missing = dir + "/none/x.bin";
    try {
        TFileStream s(missing, fmCreate);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "ファイル " + missing + " を作成できません");
    }
    try {
        TFileStream s(missing, fmOpenRead | fmShareDenyWrite);
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_EQ(e.Message(), "ファイル " + missing + " は開けません");
    }
    // The temporary folder itself serves as the name.
    EXPECT_THROW(TFileStream(dir, fmOpenRead), EFOpenError); // a folder is no file
}

TEST(FileStream, WritesAndReadsBack) {
    const std::string name = TempDir() + "/data.bin";
    {
        TFileStream out(name, fmCreate);
        out.WriteBuffer("hello", 5);
    }
    TFileStream in(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(in.GetSize(), 5);
    char buffer[5];
    in.ReadBuffer(buffer, 5);
    EXPECT_EQ(std::memcmp(buffer, "hello", 5), 0);
}

// A graphic whose save writes some bytes and may then fail.
class HalfSaved : public TBitmap {
public:
    bool fail = true;
    // Writes 7 bytes before it may fail, so a save that went straight into the target would leave
    // "partial" there.
    void SaveToStream(TStream& stream) override {
        stream.WriteBuffer("partial", 7);
        if (fail) throw EWriteError(SWriteError);
    }
};

// Names in the folder, without "." and "..", in the order readdir returns them, which is not
// sorted.
std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.push_back(e->d_name);
    closedir(d);
    return names;
}

TEST(Graphic, AFailedSaveLeavesTheOldFileAndNoTemporary) {
    const std::string dir = TempDir();
    const std::string target = dir + "/picture.png";
    WriteFile(target, {'o', 'l', 'd'});
    HalfSaved graphic;
    EXPECT_THROW(graphic.SaveToFile(target), EWriteError);
    EXPECT_EQ(ReadFile(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // The only entry is the target, so the failed save left no temporary file behind.
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"picture.png"});

    graphic.fail = false;
    // A mode unlike any default, so the check below shows that the replacement takes the old
    // file's permissions.
    chmod(target.c_str(), 0640);
    graphic.SaveToFile(target);
    // 7 is the length of "partial", so the new content replaced the old.
    EXPECT_EQ(ReadFile(target).size(), 7u);
    struct stat st;
    stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u); // a replaced file keeps its permissions
    EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"picture.png"});
}

TEST(Graphic, SaveNeverWritesThroughALink) {
    // A link in the target's place, to a file or to nowhere, is refused and left as it is;
    // nothing is written where it leads.
    for (const bool dangling : {false, true}) {
        SCOPED_TRACE(dangling);
        const std::string dir = TempDir();
        // In the dangling case real.png is never made, so the link points to nothing.
        if (!dangling) WriteFile(dir + "/real.png", {'x'});
        ASSERT_EQ(symlink("real.png", (dir + "/link.png").c_str()), 0);
        HalfSaved graphic;
        graphic.fail = false;
        try {
            graphic.SaveToFile(dir + "/link.png");
            FAIL();
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Reason(), "the target link.png is a symbolic link");
        }
        // The dangling case expects an empty result, that is, the refused save made no file where
        // the link points.
        EXPECT_EQ(ReadFile(dir + "/real.png"),
                  dangling ? std::vector<uint8_t>{} : std::vector<uint8_t>{'x'});
        char buf[64] = {};
        // 8 is the length of "real.png", so the link still holds its target.
        EXPECT_EQ(readlink((dir + "/link.png").c_str(), buf, sizeof buf), 8);
        auto entries = FolderEntries(dir);
        // Sorted because FolderEntries returns readdir order.
        std::sort(entries.begin(), entries.end());
        const std::vector<std::string> expected =
            dangling ? std::vector<std::string>{"link.png"}
                     : std::vector<std::string>{"link.png", "real.png"};
        EXPECT_EQ(entries, expected);
    }
}

TEST(Graphic, SaveIntoAMissingFolderIsACreateError) {
    HalfSaved graphic;
    graphic.fail = false;
    const std::string target = TempDir() + "/missing/x.png";
    try {
        graphic.SaveToFile(target);
        FAIL();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Message(), "ファイル " + target + " を作成できません");
        // Reason carries the system's error text for the missing folder; Message carries the
        // file's name.
        EXPECT_EQ(e.Reason(), "No such file or directory");
    }
}

} // namespace
