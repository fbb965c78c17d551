// The undo history of one editor page: step records in memory, their data one after another
// in a temporary file. Undo and redo replay steps from the nearest whole-document step.
// While a store is bound to its data file it holds an advisory lock on it (File::TryLock), so
// that no other program (a clean-up of stale files, a recovery) takes the file of a live one.
#pragma once

#include "imaging/Document.h"
#include "imaging/HistoryStep.h"
#include "platform/File.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class CDocStream;
class CDocFileStream;
class IHistoryListView;

// How GoToStep treats the step that is already current: left as it is, or read back again (a
// layer whose pixels a tool changed without a step returns to the step's picture).
enum class StepReplay { SkipIfCurrent, Force };

class HistoryStore {
public:
    HistoryStore() = default;
    ~HistoryStore()
    {
        FinishWrite();
        StopRoomAhead();
        Destroy();
    }
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Binds the document and creates (or empties) a new data file in the temporary folder.
    int Init(CZDDoc* doc);
    // The same with a chosen data file; 0 when another open of it holds its lock.
    int Init(CZDDoc* doc, const std::u16string& dataPath);
    // Binds the document to an existing data file and leaves the file as it is: crash recovery
    // replays the steps a previous run recorded there. 0 when the file is not there, or when a
    // running program holds it.
    int Reopen(CZDDoc* doc, const std::u16string& dataPath);
    // Lets go of the data file (its lock) and forgets the steps; the file stays on disk.
    void Release();

    // layerIndex -1 is the current layer. For kind 13 the payload points at the rectangle
    // (left, top, right, bottom as i32, layer coordinates, right and bottom exclusive), and
    // before, when given, is the whole layer as it was before the change (a tool's backup, the
    // layer's size): its rectangle is kept as the step's before-block, so that undo need not
    // replay. A before-block that cannot be written leaves the step without one.
    // masksBefore, for a change of the whole canvas (image or canvas size, a rotation), holds the
    // selection and stored masks as they were before it (its layers are not looked at): a step
    // that ends up whole-document keeps them, and the ones the change left, so that undo and
    // redo over it restore both. A masks-block that cannot be written leaves the step without
    // one (going back then keeps the selection only where it still fits).
    int AddStep(uint8_t kind, int layerIndex, const char16_t* name, bool hasPayload, uint16_t tag,
                const void* payload, int32_t payloadLength, const ImageBuffer16* before = nullptr,
                const CZDDoc* masksBefore = nullptr);
    int GoToStep(int index, StepReplay replay);
    // withMasks: a step that kept the masks it left brings them back (going forward).
    int ApplyStep(int index, bool withMasks = false);
    void Clear();
    void Destroy();

    // Parts of the above, open for tests and for crash recovery.
    uint64_t WriteLayerData(CDocStream& stream, CZDLayer& layer, const ZDRect& rect);
    uint64_t WriteDocumentStep(CDocStream& stream, bool withMasks = false);
    uint64_t WriteAttributes(CDocStream& stream);
    int RestoreLayer(CDocStream& stream, int32_t layerId, const ZDRect& rect);
    int ReadAttributes(CDocStream& stream);

    // Steps written behind: with writeBehind set, AddStep of a whole layer or a whole document
    // (with no redo steps to keep, no before- or masks-block) makes the step current and returns
    // while a thread of the store's own writes its data; until then the step's length is 0 and
    // WrittenSteps leaves it out (the crash-status file names only steps on disk). The document
    // must not change meanwhile: every change of it (a tool, a dialog, undo, paging out) calls
    // SettleWrite first, as does every operation of the store. Readers (the screen, a save) go on
    // beside the write, which takes none of the document's locks.
    bool writeBehind = false;
    // Waits for the write in flight. When it failed the step is dropped (the one before it is
    // current again) and writeFailed hears of it with the errno the write left; false then.
    bool SettleWrite();
    bool WriteInFlight() const { return m_behind.pending >= 0; }
    // The steps whose data are on disk: all but a step still being written behind.
    size_t WrittenSteps() const
    {
        return m_behind.pending >= 0 ? std::min(steps.size(), size_t(m_behind.pending)) : steps.size();
    }
    // A step written behind could not be written; the step is already gone from the list.
    std::function<void(int error)> writeFailed;

    // The print (PixelPrint) of the layer the current step holds whole, taken as the step was
    // written: a layer step, or a whole-document step of a one-layer document. False when the
    // current step holds no layer so (or a write is still in flight): a caller that wants to
    // read a layer back from the history instead of keeping it compares the layer with it first.
    bool CurrentLayerPrint(int32_t& layerId, uint64_t& print) const;
    // Reads the pixels of layer `layerId` as the current step holds them into `out`, the
    // document left alone; only for a step CurrentLayerPrint names that layer for. 0 when it
    // cannot (`out` then as it was).
    int ReadCurrentLayer(int32_t layerId, ImageBuffer16& out);

    std::vector<HistoryStep> steps;
    int32_t current = -1;
    char16_t path[512] = {};
    CZDDoc* document = nullptr;
    double accumulatedChange = 0;
    IHistoryListView* listSprite = nullptr;
    // Off: going back always replays from the nearest whole-document step (tests, benchmarks).
    bool useBeforeBlocks = true;
    // How many steps went back through their before-block (tests, benchmarks).
    uint64_t beforeBlockUndos = 0;
    // Room for the next step is made ahead on a thread of the store's own once a whole-document
    // step of kPrepareAheadMin bytes or more is written: the pages past the data, as many as
    // that step's length, are read (the file's bytes) or written as zeros (past its end), so that
    // the next step writes into pages already in memory. The first write to new pages of a file
    // costs many times the copy, and varies wildly with how busy the machine's memory is. The
    // bytes of every step are the same either way; the file may be longer than its data (as after
    // dropped redo steps).
    // Off unless asked for: the zeros are as many bytes again as the step itself, and with steps
    // in their indexed form the processor time they cost is more than the faults they spare.
    static constexpr uint64_t kPrepareAheadMin = uint64_t(8) << 20;
    bool prepareAhead = false;
    // Zeros written ahead must never take the space a save needs: room of `length` bytes is made
    // only while the disk keeps twice that and 1 GiB more free after it.
    static bool RoomAheadFits(uint64_t available, uint64_t length);
    // Waits until the room ahead is made (tests, benchmarks).
    void WaitForRoomAhead();
    // The end of the room made ahead so far, 0 before any (tests, benchmarks).
    uint64_t RoomAheadEnd() const { return m_preparedEnd.load(); }

private:
    bool Hold(const char16_t* dataPath);
    // Writes the before-block of the step just written; false leaves the step without one.
    bool WriteBeforeBlock(HistoryStep& step, const ImageBuffer16& before, const ZDRect& rect);
    // Goes back from the current step to index through before-blocks only; false when a step
    // on the way has none or its layer is not as the step left it (nothing changed then), or
    // when a read failed (the caller replays).
    bool UndoByBeforeBlocks(int index);
    // Writes the masks-block of the step just written; false leaves the step without one.
    bool WriteMasksBlock(HistoryStep& step, const CZDDoc& masks);
    // Puts the selection and masks of a step's masks-block into the document.
    bool RestoreMasksBlock(const HistoryStep& step);
    void Refresh();
    // A selection must match the canvas: a step that changed its size drops it.
    void DropStaleSelection(int32_t oldWidth, int32_t oldHeight);

    // Where the next step's data goes when it follows the last step: past every step's data.
    uint64_t DataEnd() const;
    void StartRoomAhead();
    // Stops the thread making room (it stops between chunks) and joins it.
    void StopRoomAhead();

    // Waits for the write behind and applies its outcome; false and the step dropped when it
    // failed (errno is the write's then). Tells writeFailed only when `report` is set.
    bool FinishWrite(bool report = false);
    // AddStep's end for a step written behind: the step listed and current, its data on the way.
    int AddStepBehind(HistoryStep step, std::unique_ptr<CDocFileStream> stream, size_t keep);

    // The write in flight behind the caller: its step's index, the thread, what it ended with.
    struct WriteBehind {
        int32_t pending = -1;
        int32_t printLayerId = -1; // the layer printed behind, -1 none
        uint64_t print = 0;
        std::thread thread;
        uint64_t length = 0;
        bool ok = false;
        int error = 0;
        double accumulatedBefore = 0;
    };
    WriteBehind m_behind;

    // The print of the whole layer a step holds (CurrentLayerPrint); step -1 none.
    struct LayerPrint {
        int32_t step = -1;
        int32_t layerId = -1;
        uint64_t print = 0;
    };
    LayerPrint m_print;
    // The layer a step of this kind holds whole, null when it holds none (or several).
    CZDLayer* PrintedLayer(uint8_t kind, int layerIndex) const;

    platform::File m_hold; // the data file, open and locked while bound
    std::thread m_preparer;
    std::atomic<bool> m_stopPreparing{false};
    std::atomic<uint64_t> m_preparedEnd{0};
    uint64_t m_prepareLength = 0; // the last whole-document step's length
};
