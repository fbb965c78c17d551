// The save panel of an editor tab: five tiles (project, save back over the opened photo, JPEG
// options, PNG of the current layer, other formats) and the user's JPEG presets, a click on one
// saving at once; and the layer page's save of one layer as PNG or PSD. The caller hands in the
// document, its path and its photo information: this library never reaches the main window.
//
// Every file is written beside its target and renamed over it only when it is complete, so a
// failed save leaves what was there. Files are chosen through IFileDialogs (imaging/DocumentUi.h),
// which also keeps the "Last Path" folders; messages go through DialogMessage.
#pragma once

#include "batch/PresetList.h"
#include "imaging/ImageBuffer.h"
#include "ui/DialogSprite.h"
#include "ui/Panel.h"

#include <functional>
#include <string>
#include <vector>

class CZDDoc;
class CFlatSimpleList;
class ImageInfo;
struct JpegSaveOptions;
struct MetadataLoss;

// A stored JPEG preset: its name, then the options the JPEG encoder takes.
constexpr size_t kJpegPresetNameChars = 32;
constexpr size_t kJpegPresetOptionsOffset = 64;
constexpr size_t kJpegOptionsExifPolicy = 9; // 0 none, 1 the program's edited fields, 2 every kept item

// The size the encoder aims at for a preset of `kilobytes` when `metadataBytes` will be added:
// (KB x 1024 - metadata) rounded to kilobytes, never below 1 KB.
int PresetTargetKB(int kilobytes, uint32_t metadataBytes);

// Writes the flattened 8-bit picture over `path` in the photo's own type (ImageTypeCode): JPEG at
// quality 95 with full chroma, PNG with alpha, TIFF, GIF, BMP, TGA, PCX; JPEG, PNG and TIFF get
// the photo's metadata back. 1 when the picture and the metadata were both written,
// kWrittenWithoutInfo when the picture was but its metadata could not be, 0 when nothing was.
// `loss` learns the XMP fields a JPEG had no room for (the rest of the metadata is written).
constexpr int kWrittenWithoutInfo = 2;
// Whether a JPEG saved with `info` by the EXIF policy (WriteJpegBytes) gets a new EXIF
// thumbnail: every kept item is written and the photo had one.
bool GetsNewThumbnail(const ImageInfo* info, int policy);
// Whether the file at path is a PNG or TIFF of 16-bit samples: a photo opened from one keeps
// them when saved as PNG or TIFF.
bool FromSixteenBitFile(const std::u16string& path);
// The document flattened at 16 bits and encoded as a 16-bit PNG or TIFF (type) of sRGB samples,
// with alpha when `withAlpha` and some pixel is not opaque. False for other types.
bool EncodeWidePicture(const CZDDoc& doc, int type, bool withAlpha, std::vector<uint8_t>& out);
// The same of one 16-bit picture as it is (a layer, not flattened).
bool EncodeWideImage(const ImageBuffer16& picture, int type, bool withAlpha, std::vector<uint8_t>& out);
// WritePictureAs for such a photo: the same metadata, the same replacement of the file.
int WriteWidePictureAs(const CZDDoc& doc, const std::u16string& path, int type, ImageInfo* info, MetadataLoss* loss);
int WritePictureAs(const ImageBuffer8& picture, const std::u16string& path, int type, ImageInfo* info,
                   MetadataLoss* loss = nullptr);
// The 16-bit picture dithered to 8 bits (ConvertImage16To8Dithered) and written over `path` as
// PNG, RGBA where some pixel is not opaque, the file WritePictureAs writes for the dithered
// picture; each strip of the file is compressed as soon as the rows it needs are dithered, so
// the save takes about the longer of the two. 1 when written; 0 when not: `ditherFailed` then
// tells whether the picture could not be made, else errno holds the write's reason.
int DitherAndWritePng(const ImageBuffer16& picture, const std::u16string& path, bool* ditherFailed = nullptr);
// The same at 16 bits a sample, without a dither, for a photo from a 16-bit file.
int WriteWidePng(const ImageBuffer16& picture, const std::u16string& path, bool* encodeFailed = nullptr);
// A JPEG encoder's finished bytes (CJpegOptimize::m_fileBytes) written at `path` with the photo's
// metadata by the EXIF policy (0 none, 1 the program's edited fields, 2 every kept item), put into
// the bytes first: the file appears once, whole, through one temporary file named after `path`,
// and nothing is left beside it when that fails. The same results as WritePictureAs; on 0 errno
// holds the write's reason. `bytes` is used up. `thumbnail`: the new EXIF thumbnail of the
// picture the bytes encode, when made already (CJpegOptimize::m_sourceThumbnail).
int WriteJpegBytes(std::vector<uint8_t>& bytes, const std::u16string& path, ImageInfo* info, int policy,
                   MetadataLoss* loss = nullptr, const std::vector<uint8_t>* thumbnail = nullptr);

// What a saved file lost, naming it (`name`): the XMP fields a JPEG had no room for
// ("SavedWithoutXmp"); empty when nothing was lost.
std::u16string XmpLossText(const std::u16string& name, const MetadataLoss& loss);
// The note of a save that wrote the picture but not all of the photo's metadata: the photo's
// own metadata could not be read ("SavedWithoutUnreadable"), else XmpLossText. The key names the
// note's text; empty text when nothing was lost.
const char16_t* MetadataLossKey(const MetadataLoss& loss);
std::u16string MetadataLossText(const std::u16string& name, const MetadataLoss& loss);
// A file saved without any of the photo's metadata ("SavedWithoutInfo"), naming the parts the
// photo had (EXIF, XMP, IPTC).
std::u16string InfoLossText(const std::u16string& name, const ImageInfo& info);

// The document over opaque white, dithered to 8 bits; 0 when it cannot be made.
int FlattenForSave(const CZDDoc& doc, ImageBuffer8& out);

class CJpegOptimize;
// FlattenForSave for a file-only JPEG run of `jpeg` with `options`: when the run would encode the
// picture as it is first, that encoding is made on a thread of its own from the rows already
// flattened and handed to `jpeg`, so the save takes about the longer of the two instead of
// both. Automatic chroma (2) is then decided on the way, as the run would, and written into
// options. The file is the same either way. With jpeg.m_wantThumbnail the picture's EXIF
// thumbnail is made from the same rows beside them (CJpegOptimize::m_sourceThumbnail).
int FlattenForJpegSave(const CZDDoc& doc, JpegSaveOptions& options, CJpegOptimize& jpeg, ImageBuffer8& out);
// The same for one 16-bit picture: ConvertImage16To8Dithered with that encoding made beside it.
int DitherForJpegSave(const ImageBuffer16& picture, JpegSaveOptions& options, CJpegOptimize& jpeg, ImageBuffer8& out);

class CSaveDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 153;
    static constexpr int32_t kPresetListId = 1004;
    static constexpr int32_t kSeparatorId = 1057;
    static constexpr int32_t kPanelId = 9991;
    enum TileId : int32_t { kProject = 101, kSaveBack = 102, kJpegOptions = 103, kPng = 104, kOtherFormat = 105 };

    // path: the document's file (empty for a layer save without one); info may be null (no
    // metadata then).
    CSaveDlg(CZDDoc* doc, std::u16string path, ImageInfo* info);
    ~CSaveDlg() override;

    int OnInitDialog() override;
    // The keys start on the tiles: the arrows light one, Enter or Space takes it.
    void SetInitialFocus() override;
    // Enter before a tile is lit saves nothing, so it does not end the panel: its result 1
    // means a file was written, and the document would count as saved.
    void OnOK() override {}
    int OnSpriteMessage(SpriteMessage* message) override;
    int OnDraw(uint32_t time) override;
    void ReleaseResources(int flag) override;

    int BuildTiles();
    // The operations; each ends the dialog with result 1 when it saved.
    void SaveAsProject();
    void SaveBack();
    void SaveAsJpeg(size_t preset);
    void ShowJpegOptions();
    void SaveAsPng();
    void SaveAsOtherFormat();
    // sixteenBits: the photo came from a 16-bit file, and a PNG of the layer keeps 16 bits.
    int SaveLayerAs(const ImageBuffer16& layer, bool sixteenBits = false);

    // The chooser's first text for a "Last Path" kind.
    std::u16string GetInitialFileName(const char16_t* kind) const;
    void RememberFolder(const char16_t* kind, const std::u16string& file) const;

    CMetroPanel& Panel() { return m_panel; }
    PresetList& Presets() { return m_presets; }
    int ImageType() const { return m_imageType; }
    // The options of preset i as the save uses them (name and options copied out).
    bool PresetOptions(size_t i, JpegSaveOptions& options) const;

private:
    // Asks for a file; false when nothing was chosen or the user kept an existing file.
    bool ChooseFile(const char16_t* kind, const char16_t* defaultExtension, std::u16string& path);
    void Succeeded();

    CZDDoc* m_doc;
    std::u16string m_path;
    ImageInfo* m_info;
    int m_imageType = -1;
    CMetroPanel m_panel;
    SRect m_panelRect{};
    ImageList8 m_icons;
    ImageBuffer8 m_mark;
    PresetList m_presets;
    CFlatSimpleList* m_list = nullptr;
    bool m_panelMade = false;
};

// The JPEG options dialog the panel's third tile opens (result 1 saved); none installed leaves
// the tile disabled.
using JpegOptionsRunner = std::function<int(CZDDoc& doc, const std::u16string& path, ImageInfo* info)>;
void SetJpegOptionsRunner(JpegOptionsRunner runner);

// The editor's save: shows the panel from its template; 1 when a file was written.
int RunSavePanel(CZDDoc& doc, const std::u16string& path, ImageInfo* info);
// Program tests choose a tile without the panel being shown (0 shows it again).
void SetSavePanelAutoTile(int32_t tileId);
// The layer page's save of one layer (PNG when the name ends in ".png", else PSD), the chooser
// starting at `suggested` (a name ending in ".png"); a photo from a 16-bit file (photoPath) gets
// a 16-bit PNG of it.
int SaveLayerAs(const ImageBuffer16& layer, const std::u16string& suggested, const std::u16string& photoPath = {});
