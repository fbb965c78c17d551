// The banded JPEG decode: libjpeg's rows handed, a band at a time, to a conversion on another
// thread while the rest of the picture decodes.
#include "imaging/JpegBands.h"

#include "raster/RasterJPG.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A band is a few hundred kilobytes of rows per helper; fewer hand-offs cost less than the
// helpers' short waits for the decoder.
constexpr int kBandRows = 128;
// The ring of a decode that keeps no whole picture: four bands, so the decoder writes one while
// the conversion takes the others.
constexpr int kRingRows = 4 * kBandRows;
// How often the decoder reports its rows (DecodeJpegBgra: every 32).
constexpr int kReportRows = 32;

// DecodeJpegInBands' state: the decoder (the caller's thread) tells how many rows are in, a
// converter thread hands each new band of them to the caller's conversion. In a ring the
// decoder waits before it writes over rows the conversion has not taken.
class JpegBands {
public:
    JpegBands(ImageBuffer8& picture, const JpegBandBegin& begin, const JpegBandRows& convert, JpegBandKeep keep)
        : m_picture(picture), m_begin(begin), m_convert(convert), m_keep(keep)
    {
    }
    ~JpegBands() { End(false); }

    static uint8_t* Allocate(void* context, uint32_t width, uint32_t height, size_t& stride)
    {
        auto& self = *static_cast<JpegBands*>(context);
        if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || !self.m_begin(int(width), int(height), self.m_banded))
            return nullptr;
        self.m_width = int(width);
        self.m_height = int(height);
        stride = size_t(width) * 4;
        self.m_ring = self.m_banded && self.m_keep == JpegBandKeep::Ring && self.m_height > kRingRows;
        if (self.m_banded) {
            try {
                self.m_thread = std::thread([&self] { self.Convert(); });
            } catch (const std::system_error&) {
                // No thread: converted whole once decoded (only a conversion on its own thread
                // frees the ring's rows while the decoder waits).
                self.m_ring = false;
            }
        }
        const int rows = self.m_ring ? kRingRows : self.m_height;
        if (!AllocImage8(self.m_picture, self.m_width, rows)) {
            self.End(false);
            return nullptr;
        }
        return self.m_picture.data;
    }

    static uint8_t* RowAt(void* context, uint32_t row)
    {
        auto& self = *static_cast<JpegBands*>(context);
        if (!self.m_ring)
            return self.m_picture.data + size_t(row) * size_t(self.m_width) * 4;
        // At each report's first row: the rows up to the next report must be taken.
        if (row % kReportRows == 0) {
            const int need = std::min(int(row) + kReportRows, self.m_height) - kRingRows;
            std::unique_lock guard(self.m_lock);
            self.m_taken.wait(guard, [&] { return self.m_done >= need || self.m_stopped; });
            if (self.m_done < need)
                return nullptr;
        }
        return self.m_picture.data + size_t(row % kRingRows) * size_t(self.m_width) * 4;
    }

    static void RowsDone(void* context, uint32_t rows)
    {
        auto& self = *static_cast<JpegBands*>(context);
        {
            std::lock_guard guard(self.m_lock);
            self.m_rows = int(rows);
        }
        self.m_wake.notify_one();
    }

    // The decode returned; the converter finishes the rest (or stops when it failed).
    void End(bool decoded)
    {
        {
            std::lock_guard guard(m_lock);
            m_ended = true;
            m_decoded = decoded;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    bool Banded() const { return m_banded; }

    // After End(true): whether every row went through the conversion (the rows the thread did not
    // reach go through it here; never in a ring, whose thread takes every row).
    bool Finish()
    {
        if (!m_banded)
            return true;
        return !m_failed && (m_converted == m_height ||
                             (!m_ring && m_convert(m_picture.data + size_t(m_converted) * size_t(m_width) * 4,
                                                   m_width, m_converted, m_height)));
    }

private:
    void Convert()
    {
        const int h = m_height;
        while (m_converted < h) {
            int rows = 0;
            // A band never runs past the ring's end: its rows lie one after another.
            const int limit = m_ring ? (m_converted / kRingRows + 1) * kRingRows : h;
            const int want = std::min({h, m_converted + kBandRows, limit});
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [&] { return m_ended || m_rows >= want; });
                if (m_ended && !m_decoded) {
                    Stop();
                    return;
                }
                rows = std::min(m_ended ? h : m_rows, limit);
            }
            if (rows > m_converted) {
                const size_t at = size_t(m_ring ? m_converted % kRingRows : m_converted);
                if (!m_convert(m_picture.data + at * size_t(m_width) * 4, m_width, m_converted, rows)) {
                    m_failed = true;
                    std::lock_guard guard(m_lock);
                    Stop();
                    return;
                }
                m_converted = rows;
                {
                    std::lock_guard guard(m_lock);
                    m_done = rows;
                }
                m_taken.notify_one();
            }
        }
    }

    // The decoder waits no more (m_lock held).
    void Stop()
    {
        m_stopped = true;
        m_taken.notify_one();
    }

    ImageBuffer8& m_picture;
    const JpegBandBegin& m_begin;
    const JpegBandRows& m_convert;
    const JpegBandKeep m_keep;
    // Set by the decoder's thread before the converter starts.
    bool m_banded = false;
    bool m_ring = false;
    int m_width = 0, m_height = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;  // rows decoded, or the decode ended
    std::condition_variable m_taken; // rows converted, or the conversion stopped
    int m_rows = 0;         // decoded rows from the top (m_lock)
    bool m_ended = false;   // the decode returned (m_lock)
    bool m_decoded = false; // and succeeded (m_lock)
    int m_done = 0;         // converted rows from the top (m_lock)
    bool m_stopped = false; // the conversion ended before the last row (m_lock)
    // The converter thread's own; read by Finish after the join.
    bool m_failed = false;
    int m_converted = 0;
};

} // namespace

bool DecodeJpegInBands(const uint8_t* data, size_t size, ImageBuffer8& picture, const JpegBandBegin& begin,
                       const JpegBandRows& convert, bool& banded, JpegBandKeep keep)
{
    JpegBands bands(picture, begin, convert, keep);
    const bool decoded = DecodeJpegBgra(data, size, 1, &JpegBands::Allocate, &bands, &JpegBands::RowsDone,
                                        JpegCmykRows::Colour, nullptr, &JpegBands::RowAt);
    bands.End(decoded);
    banded = bands.Banded();
    return decoded && bands.Finish();
}
