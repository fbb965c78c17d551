#pragma once
// The photo named at start, decoded at screen size on a helper thread while the window opens
// (connecting to the window system and building the window take longer than the decode).
#include "imaging/ImageBuffer.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class PhotoHeader;
namespace platform {
class PhotoSource;
}

// The picture size the editor's canvas needs to show a width x height photo whole in a window
// whose client is clientWidth x clientHeight: false when the canvas has room for every pixel.
bool PreviewFitFor(int clientWidth, int clientHeight, int width, int height, int& fitWidth, int& fitHeight);

class StartPreview {
public:
    StartPreview() = default;
    StartPreview(const StartPreview&) = delete;
    StartPreview& operator=(const StartPreview&) = delete;
    ~StartPreview();

    // Starts the read of a photo (camera raw files included) and the decode of a JPEG that a window
    // of screenWidth x screenHeight would show reduced.
    void Start(const std::u16string& path, int screenWidth, int screenHeight);
    // Hands over the picture in 16 bits (waiting for the helper) when it was decoded for `path`,
    // covers fitWidth x fitHeight (upright) and was converted as the caller would: through the
    // photo's embedded profile when `profiled` (one that is not sRGB's), else with `mode` (the
    // helper converts a photo without such a profile in PhotoNumbersMode's); false otherwise, and the caller
    // decodes for itself. Only the first call may take it.
    bool Take(const std::u16string& path, int fitWidth, int fitHeight, int mode, ImageBuffer16& pixels, bool profiled = false);
    // The file `path` opened and read by the helper (platform::PhotoSource), for the open that
    // follows to take instead of reading it again (waiting for the read, not for the decode); null for another path, or when nothing
    // was started or the file could not be read.
    std::shared_ptr<const platform::PhotoSource> Source(const std::u16string& path);
    // That source's header (PhotoHeader, read as the editor's page keeps it), on the same terms.
    std::shared_ptr<const PhotoHeader> Header(const std::u16string& path);
    // Whether a decode was started for `path` and not yet taken (waits for the helper's read).
    bool Pending(const std::u16string& path);
    // Waits for the helper and frees what it decoded (the photo was opened another way).
    void Drop();

private:
    std::u16string m_path;
    bool WaitForRead(const std::u16string& path);

    std::mutex m_lock; // the helper's read: m_source, m_decoding, m_readDone
    std::condition_variable m_read;
    bool m_readDone = false;
    bool m_decoding = false; // a reduced picture is being made
    std::shared_ptr<const platform::PhotoSource> m_source;
    std::shared_ptr<const PhotoHeader> m_header;
    std::thread m_thread;
    ImageBuffer16 m_pixels{};
    int m_made = 0;
    bool m_profiled = false; // converted through the photo's profile
    int m_mode = 0;          // else the mode its numbers were converted in
};
