// The photo property dialog: a photo's file facts and metadata in a grouped property list (file,
// general, camera, GPS); "Edit" makes the descriptive texts and main exposure values of a JPEG
// editable and OK writes them into the file; the map button opens the photo's position in the
// browser.
#pragma once

#include "imaging/ImageCodec/ImageInfo.h"
#include "ui/DialogSprite.h"
#include "ui/PropertyList.h"

#include <string>

inline constexpr char16_t kDefaultMapAddress[] = u"https://www.openstreetmap.org/search?query=";

// numerator / denominator; 0 when the denominator is 0.
double RationalToDouble(int32_t numerator, int32_t denominator);
double RationalToDouble(const ExifRational& r);

// Whether the photo has a latitude (reference set and the degrees' denominator above 0); the
// same for the longitude.
bool HasLatitude(const ImageInfo& info);
bool HasLongitude(const ImageInfo& info);

// "%c %d*%d'%.3f\"" of a reference letter and its degrees, minutes and seconds.
std::u16string FormatGpsPosition(uint8_t reference, const ExifRational (&parts)[3]);

// The map's address: `base` followed by "%f%c,%f%c" of latitude, its letter, longitude and its
// letter (degrees without sign, six decimals). Empty when the photo has no latitude.
std::u16string BuildMapAddress(const ImageInfo& info, const std::u16string& base);

// The base address: the installation's "Album" "MapAddress", else kDefaultMapAddress.
std::u16string MapBaseAddress();

class CExifDlg : public CDialogSprite {
public:
    static constexpr int32_t kTemplateId = 131;
    static constexpr int32_t kListId = 100, kMapButton = 1126;
    static constexpr int32_t kGroupFile = 1001, kGroupGeneral = 1002, kGroupCamera = 1003, kGroupGps = 1004;

    CExifDlg() = default;
    ~CExifDlg() override;

    int OnInitDialog() override;
    int OnSpriteMessage(SpriteMessage* message) override;
    void OnOK() override;
    void ReleaseResources(int flag) override;

    void UpdateButtons();
    // Writes the edited values into a copy of `info` and the copy into the file; `info` takes
    // the copy only when the file was written. 1 then.
    int SaveProperties();
    // 1 when the opener started.
    int OpenMap();

    CSPropertyList& PropList() { return propList; }
    // The item of an id (the first one: both GPS rows share 26 in older files; here longitude
    // is 27), or null.
    CPropItem* Item(int32_t id);
    bool EditMode() const { return editMode; }

    ImageInfo* info = nullptr;
    std::u16string filePath;

private:
    int BuildGroups();
    CTreeNode* AddGroup(int32_t id, const char16_t* key, int iconFrame, bool expanded);
    void DropEmptyGroup(CTreeNode* group);

    CSPropertyList propList;
    ImageList8 groupIcons;
    bool editMode = false;
    bool listAdded = false;
    CTreeNode* generalGroup = nullptr;
    CTreeNode* cameraGroup = nullptr;
};

// The launcher's run: reads the photo's information; an unreadable file opens nothing (0).
// Otherwise the dialog's result (1 after a save, 2 cancelled, 0 when it could not open).
int RunExifDialog(const std::u16string& path);
// The same with information the caller already holds (the editor's open photo).
int RunExifDialog(const std::u16string& path, ImageInfo& info);
