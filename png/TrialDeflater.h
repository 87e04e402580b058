// TrialDeflater: the deflate coders the PNG optimizer ranks and writes its candidates with. A
// quick setting measures what each filtering of the rows would cost, and the strongest
// setting writes the stream that is kept. Where the build has libdeflate (a whole-buffer
// coder whose strongest level searches further than zlib's level 9) it does both; elsewhere
// zlib does (TrialDeflaterZlib.cpp). One object serves one thread: it keeps its coders and
// buffers between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TrialDeflater {
public:
    // How hard a trial looks: Quick ranks whole pictures, Row ranks one row against the rows
    // before it (many small calls).
    enum class Effort { Quick, Row };

    TrialDeflater();
    ~TrialDeflater();
    TrialDeflater(const TrialDeflater&) = delete;
    TrialDeflater& operator=(const TrialDeflater&) = delete;

    // The bytes a raw deflate stream of `data` takes; SIZE_MAX when no coder could be had.
    size_t TrialSize(const uint8_t* data, size_t size, Effort effort);
    // A whole raw deflate stream of `data` at the strongest setting; empty on a failure.
    // `lighter` takes the setting below it, for rows where the strongest gains little: large
    // grainy pieces (photos, few long repeats) and palette rows.
    std::vector<uint8_t> BestStream(const uint8_t* data, size_t size, bool lighter = false);
    // The coder that wrote the last best stream, for reports.
    const char* BestCoder() const { return FBestCoder; }

private:
    struct Coders;
    std::unique_ptr<Coders> FCoders;
    const char* FBestCoder = "";
};
