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

// DecodeJpegInBands' state: the decoder (the caller's thread) tells how many rows are in, a
// converter thread hands each new band of them to the caller's conversion.
class JpegBands {
public:
    JpegBands(ImageBuffer8& picture, const JpegBandBegin& begin, const JpegBandRows& convert)
        : m_picture(picture), m_begin(begin), m_convert(convert)
    {
    }
    ~JpegBands() { End(false); }

    static uint8_t* Allocate(void* context, uint32_t width, uint32_t height, size_t& stride)
    {
        auto& self = *static_cast<JpegBands*>(context);
        if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || !AllocImage8(self.m_picture, int(width), int(height)) ||
            !self.m_begin(int(width), int(height), self.m_banded))
            return nullptr;
        stride = size_t(width) * 4;
        if (self.m_banded) {
            try {
                self.m_thread = std::thread([&self] { self.Convert(); });
            } catch (const std::system_error&) {
                // No thread: converted whole once decoded.
            }
        }
        return self.m_picture.data;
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
    // reach go through it here).
    bool Finish()
    {
        if (!m_banded)
            return true;
        return !m_failed && (m_converted == m_picture.height || m_convert(m_picture, m_converted, m_picture.height));
    }

private:
    void Convert()
    {
        const int h = m_picture.height;
        // A band is a few hundred kilobytes of rows per helper; fewer hand-offs cost less than
        // the helpers' short waits for the decoder.
        constexpr int kBandRows = 128;
        while (m_converted < h) {
            int rows = 0;
            {
                std::unique_lock guard(m_lock);
                m_wake.wait(guard, [&] { return m_ended || m_rows >= std::min(h, m_converted + kBandRows); });
                if (m_ended && !m_decoded)
                    return;
                rows = m_ended ? h : m_rows;
            }
            if (rows > m_converted) {
                if (!m_convert(m_picture, m_converted, rows)) {
                    m_failed = true;
                    return;
                }
                m_converted = rows;
            }
        }
    }

    ImageBuffer8& m_picture;
    const JpegBandBegin& m_begin;
    const JpegBandRows& m_convert;
    bool m_banded = false; // set by the decoder's thread before the converter starts
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_wake;
    int m_rows = 0;         // decoded rows from the top (m_lock)
    bool m_ended = false;   // the decode returned (m_lock)
    bool m_decoded = false; // and succeeded (m_lock)
    // The converter thread's own; read by Finish after the join.
    bool m_failed = false;
    int m_converted = 0;
};

} // namespace

bool DecodeJpegInBands(const uint8_t* data, size_t size, ImageBuffer8& picture, const JpegBandBegin& begin,
                       const JpegBandRows& convert, bool& banded)
{
    JpegBands bands(picture, begin, convert);
    const bool decoded = DecodeJpegBgra(data, size, 1, &JpegBands::Allocate, &bands, &JpegBands::RowsDone);
    bands.End(decoded);
    banded = bands.Banded();
    return decoded && bands.Finish();
}
