// The photo property dialog: groups of file facts and metadata, the edit mode for JPEG files,
// the save through a copy of the photo's information, and the map.
#include "album/ExifDlg.h"

#include "album/PhotoList.h"
#include "imaging/ImageCodec/ImageType.h"
#include "dialogs/DialogSupport.h"
#include "platform/DebugLines.h"
#include "platform/Path.h"
#include "platform/Shell.h"
#include "ui/Registry.h"
#include "ui/RenderWindow.h"
#include "ui/ErrorText.h"
#include "ui/MessageBox.h"
#include "ui/UiSeams.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Items that "Edit" opens for changes.
constexpr int32_t kEditable[] = {6, 7, 9, 10, 11, 15, 16, 17, 18, 19, 20, 21, 24, 25};
constexpr uint16_t kIsoMaximum = 0xFFFE; // 0xFFFF means unknown

// Each byte becomes one UTF-16 unit, which fits the ASCII text that to_chars and snprintf produce
// here.
std::u16string Widen(const char* s)
{
    std::u16string out;
    while (*s)
        out += char16_t(static_cast<unsigned char>(*s++));
    return out;
}

// Six decimals whatever the C library's locale says about the point.
std::u16string Fixed6(double v)
{
    char text[64];
    // One byte is held back because to_chars does not write a terminator.
    const auto r = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed, 6);
    *r.ptr = 0;
    return Widen(text);
}

// Degrees plus minutes/60 plus seconds/3600; for example 51/1, 30/1, 0/1 gives 51.5.
double Degrees(const ExifRational (&parts)[3])
{
    return RationalToDouble(parts[0]) + RationalToDouble(parts[1]) / 60 + RationalToDouble(parts[2]) / 3600;
}

PropDate ToPropDate(const SystemTime& t)
{
    PropDate d;
    d.year = t.year;
    d.month = t.month;
    d.day = t.day;
    d.hour = t.hour;
    d.minute = t.minute;
    d.second = t.second;
    return d;
}

// The caller owns the result and frees it with delete[]. An empty string, or a failed allocation,
// gives null instead of an empty buffer.
char16_t* NewText(const std::u16string& s)
{
    if (s.empty())
        return nullptr;
    auto* out = new (std::nothrow) char16_t[s.size() + 1];
    if (out)
        std::copy(s.c_str(), s.c_str() + s.size() + 1, out);
    return out;
}

// The unset marker maps to -1, so the choice item shows no selection.
int32_t ChoiceOf(uint16_t v) { return v == kExifUnsetShort ? -1 : int32_t(v); }

} // namespace

double RationalToDouble(int32_t numerator, int32_t denominator)
{
    // A zero denominator yields 0 instead of a division by zero.
    return denominator == 0 ? 0.0 : double(numerator) / double(denominator);
}

double RationalToDouble(const ExifRational& r)
{
    return r.denominator == 0 ? 0.0 : double(r.numerator) / double(r.denominator);
}

// A coordinate counts only with a reference letter and a positive degrees denominator.
bool HasLatitude(const ImageInfo& info) { return info.gpsLatitudeRef != 0 && info.gpsLatitude[0].denominator > 0; }
bool HasLongitude(const ImageInfo& info) { return info.gpsLongitudeRef != 0 && info.gpsLongitude[0].denominator > 0; }

// Degrees and minutes are rounded to whole numbers and seconds keep three decimals; 'N' with 51/1,
// 30/1, 1234/100 gives N 51*30'12.340" before the decimal mark is localised.
std::u16string FormatGpsPosition(uint8_t reference, const ExifRational (&parts)[3])
{
    char text[96];
    std::snprintf(text, sizeof text, "%c %d*%d'%.3f\"", reference, int(std::lround(RationalToDouble(parts[0]))),
                  int(std::lround(RationalToDouble(parts[1]))), RationalToDouble(parts[2]));
    return WithDecimalMark(Widen(text));
}

std::u16string BuildMapAddress(const ImageInfo& info, const std::u16string& base)
{
    // Without a longitude the pin would land on the prime meridian: no address at all.
    if (!HasLatitude(info) || !HasLongitude(info))
        return {};
    // Both numbers are unsigned degrees, with the hemisphere letter appended after each, for
    // example base + "51.500000N,0.120000W".
    return base + Fixed6(Degrees(info.gpsLatitude)) + char16_t(info.gpsLatitudeRef) + u"," +
           Fixed6(Degrees(info.gpsLongitude)) + char16_t(info.gpsLongitudeRef);
}

std::u16string MapBaseAddress()
{
    char16_t base[1024];
    // A failed read or an empty stored value falls back to kDefaultMapAddress.
    if (!ReadRegistryString(u"Album", u"MapAddress", kDefaultMapAddress, base, 1024, 0) || !base[0])
        return kDefaultMapAddress;
    return base;
}

// ---------------------------------------------------------------------------------------------
// CExifDlg

CExifDlg::~CExifDlg()
{
    // The list is a member, so it is detached from the sprite's children before its items and the
    // icon strip are freed.
    RemoveChild(&propList);
    propList.RemoveAll();
    FreeImageList8(groupIcons);
}

void CExifDlg::ReleaseResources(int flag)
{
    RemoveChild(&propList);
    // Clearing listAdded makes the next OnInitDialog create and add the list again.
    listAdded = false;
    propList.RemoveAll();
    propList.ReleaseResources(flag);
    FreeImageList8(groupIcons);
    CDialogSprite::ReleaseResources(flag);
}

// Looks only one level below each top-level group, under the list's lock.
CPropItem* CExifDlg::Item(int32_t id)
{
    platform::ScopedLock lock(propList.Lock());
    for (CTreeNode* group : propList.Root().children)
        for (CTreeNode* node : group->children)
            if (auto* item = dynamic_cast<CPropItem*>(node); item && item->id == id)
                return item;
    return nullptr;
}

// The id argument is ignored. An icon is set only when the loaded strip has that frame.
CTreeNode* CExifDlg::AddGroup(int32_t, const char16_t* key, int iconFrame, bool expanded)
{
    CTreeNode* group = propList.AddGroup(UiText(key), nullptr);
    if (!group)
        return nullptr;
    group->expanded = expanded ? 1 : 0;
    if (iconFrame < int(groupIcons.size()))
        group->icon = groupIcons[size_t(iconFrame)];
    return group;
}

// Does nothing for null or for a group that has items. Otherwise the group is removed from the top
// level under the lock and deleted.
void CExifDlg::DropEmptyGroup(CTreeNode* group)
{
    if (!group || !group->children.empty())
        return;
    platform::ScopedLock lock(propList.Lock());
    auto& top = propList.Root().children;
    top.erase(std::remove(top.begin(), top.end(), group), top.end());
    delete group;
}

// Fills the file, general, camera and, when present, GPS groups from *info, using item ids 1 to
// 27; Item, kEditable and SaveProperties find items by these ids. It returns 0 as soon as a group
// cannot be made, and items already added stay until the caller clears the list.
int CExifDlg::BuildGroups()
{
    const ImageInfo& in = *info;
    CTreeNode* file = AddGroup(kGroupFile, u"exifFile", 0, true);
    if (!file)
        return 0;
    // The name stored in the information is preferred, with the name part of the path as the
    // fallback.
    std::u16string name(platform::BufferView(in.fileName));
    if (name.empty())
        name = platform::FileNamePart(filePath);
    propList.AddTextProperty(1, name.c_str(), UiText(u"exifName"), file, false);
    // The size as the photo is shown: a camera's portrait is stored on its side and stood up by
    // its Orientation when it opens.
    const bool upright = ShownOnItsSide(in, ImageTypeFromExtension(filePath.c_str()));
    propList.AddUIntProperty(2, upright ? in.height : in.width, UiText(u"exifWidth"), file, 0, false);
    propList.AddUIntProperty(3, upright ? in.width : in.height, UiText(u"exifHeight"), file, 0, false);
    // Sizes over 2147483647 bytes are shown as that value, because the item is signed.
    propList.AddIntProperty(4, int32_t(std::min<uint32_t>(in.fileSize, 2147483647u)), UiText(u"exifLength"), file, 0,
                            false);
    propList.AddDateProperty(5, ToPropDate(UtcToLocalSystemTime(in.fileTime)), UiText(u"exifFileModifyTime"), file,
                             false);
    DropEmptyGroup(file);

    generalGroup = AddGroup(kGroupGeneral, u"exifGeneral", 1, true);
    if (!generalGroup)
        return 0;
    propList.AddTextProperty(6, in.make, UiText(u"exifMaker"), generalGroup, true);
    propList.AddTextProperty(7, in.model, UiText(u"exifModel"), generalGroup, true);
    propList.AddTextProperty(8, in.software, UiText(u"exifSoft"), generalGroup, false);
    propList.AddTextProperty(9, in.imageDescription, UiText(u"exifDesc"), generalGroup, true);
    propList.AddTextProperty(10, in.artist, UiText(u"exifArtist"), generalGroup, true);
    propList.AddTextProperty(11, in.copyright, UiText(u"exifCopyright"), generalGroup, true);

    cameraGroup = AddGroup(kGroupCamera, u"exifCamera", 2, true);
    if (!cameraGroup)
        return 0;
    CTreeNode* c = cameraGroup;
    // The digitized time is used when its year is set; otherwise the original time is used.
    const SystemTime& taken = in.dateTimeDigitized.year != 0 ? in.dateTimeDigitized : in.dateTimeOriginal;
    propList.AddDateProperty(12, ToPropDate(taken), UiText(u"exifTime"), c, false);
    if (in.colorSpace != kExifUnsetShort) {
        // Uncalibrated is 0xFFFF in the file; the reader keeps it as 0xFFFE, or as 2 (the Adobe
        // RGB convention) when a camera wrote it.
        const int32_t space =
            in.colorSpace == kColorSpaceUncalibrated || in.colorSpace == 2 ? 0xFFFF : in.colorSpace;
        propList.AddChoiceProperty(14, UiText(u"exifColorSpace"), UiText(u"ColorSpaceEnum"), space, c, true);
    }
    propList.AddRationalProperty64(15, UiText(u"exifFnumber"), c, true, in.fNumber.numerator, in.fNumber.denominator);
    propList.AddRationalProperty64(16, UiText(u"exifShutter"), c, true, in.exposureTime.numerator,
                                   in.exposureTime.denominator);
    propList.AddUIntProperty(17, in.isoSpeedRatings, UiText(u"exifISO"), c, kExifUnsetShort, true);
    propList.AddChoiceProperty(18, UiText(u"exifProgram"), UiText(u"ExposureProgram"), ChoiceOf(in.exposureProgram), c,
                               true);
    propList.AddRationalProperty(19, UiText(u"exifBias"), c, true, in.exposureBiasValue.numerator,
                                 in.exposureBiasValue.denominator);
    propList.AddChoiceProperty(20, UiText(u"exifMeter"), UiText(u"MeteringMode"), ChoiceOf(in.meteringMode), c, true);
    // The flash item shows whether it fired (bit 0); the other bits are kept unless changed.
    propList.AddChoiceProperty(21, UiText(u"exifFlash"), UiText(u"TrueFalse"),
                               in.flash == kExifUnsetShort ? -1 : int32_t(in.flash & 1), c, true);
    propList.AddRationalProperty64(22, UiText(u"exifFlashEnergy"), c, false, in.exposureIndex.numerator,
                                   in.exposureIndex.denominator);
    if (in.lightSource != kExifUnsetShort)
        propList.AddChoiceProperty(23, UiText(u"exifLight"), UiText(u"LightSource"), in.lightSource, c, false);
    propList.AddRationalProperty64(24, UiText(u"exifFocal"), c, true, in.focalLength.numerator,
                                   in.focalLength.denominator);
    propList.AddRationalProperty64(25, UiText(u"exifDistance"), c, true, in.subjectDistance.numerator,
                                   in.subjectDistance.denominator);

    // The GPS group appears only when at least one coordinate is known, and it starts collapsed.
    if (HasLatitude(in) || HasLongitude(in)) {
        CTreeNode* gps = AddGroup(kGroupGps, u"exifGPS", 3, false);
        if (!gps)
            return 0;
        if (HasLatitude(in))
            propList.AddTextProperty(26, FormatGpsPosition(in.gpsLatitudeRef, in.gpsLatitude).c_str(),
                                     UiText(u"exifLatitude"), gps, false);
        if (HasLongitude(in))
            propList.AddTextProperty(27, FormatGpsPosition(in.gpsLongitudeRef, in.gpsLongitude).c_str(),
                                     UiText(u"exifLongitude"), gps, false);
    }
    return 1;
}

// Needs info and a path. The icon strip is loaded once and the list is created and added once. The
// items are rebuilt on every call, and edit mode starts off, so the dialog always opens read-only;
// any failure returns 0.
int CExifDlg::OnInitDialog()
{
    if (!info || filePath.empty())
        return 0;
    if (groupIcons.size() == 0 && !LoadUiImageStrip(UiImageFolder::Skin, u"exiftag.png", 16, groupIcons))
        return 0;
    if (!listAdded) {
        propList.m_labelColumn = 200;
        // Leaves 10 pixels on each side, 40 at the top and 40 at the bottom, with each size at
        // least 1.
        if (!propList.Create(this, m_window, kListId, 2, 10, 40, std::max(1, Width() - 20), std::max(1, Height() - 80)))
            return 0;
        AddChild(&propList);
        propList.SetPos(10, 40, std::max(1, Width() - 20), std::max(1, Height() - 80));
        listAdded = true;
    }
    // Clearing first keeps a repeated initialisation from adding every item a second time.
    propList.RemoveAll();
    editMode = false;
    if (!BuildGroups()) {
        propList.RemoveAll();
        return 0;
    }
    propList.Rebuild();
    UpdateButtons();
    return 1;
}

// Button 1 reads "Edit" or "OK" by mode and is enabled only for JPEG files. The map button needs
// both coordinates and is dimmed to opacity 100 when it is disabled.
void CExifDlg::UpdateButtons()
{
    if (auto* edit = dynamic_cast<CDialogControl*>(GetControl(1))) {
        edit->SetText(UiText(editMode ? u"OK" : u"Edit"));
        edit->SetEnabled(ImageTypeFromExtension(filePath.c_str()) == kImageTypeJpeg ? 1 : 0);
        edit->SetAllDirty(1);
    }
    if (auto* map = dynamic_cast<CMessageSprite*>(GetControl(kMapButton))) {
        const bool on = info && HasLatitude(*info) && HasLongitude(*info);
        map->SetEnabled(on ? 1 : 0);
        map->SetOpacity(on ? 255 : 100);
        map->SetAllDirty(1);
    }
}

int CExifDlg::OnSpriteMessage(SpriteMessage* message)
{
    if (!message)
        return 0;
    if (message->code == MSG_COMMAND && message->param1 == kMapButton) {
        OpenMap();
        return 1;
    }
    if (message->code == MSG_TREE_EXPAND && message->sender == &propList) {
        propList.Rebuild();
        return 1;
    }
    if (message->code == MSG_TREE_SELECT && message->sender == &propList) {
        // param2 carries the node pointer; HoldsItem confirms that it belongs to this list before
        // its children are read.
        auto* node = reinterpret_cast<CTreeNode*>(message->param2);
        // Only rows with children, the group rows, toggle; afterwards the selection is cleared.
        if (node && propList.HoldsItem(node) && !node->children.empty()) {
            node->expanded = node->expanded ? 0 : 1;
            propList.Rebuild();
            propList.SetSelection(-1, false, false);
        }
        return 1;
    }
    return CDialogSprite::OnSpriteMessage(message);
}

// OK works in two stages. The first press, on a JPEG only, marks the editable items and frees
// their cached value images so they redraw as editable. The next press commits the open entry,
// saves and closes with result 1.
void CExifDlg::OnOK()
{
    if (!editMode) {
        if (ImageTypeFromExtension(filePath.c_str()) != kImageTypeJpeg)
            return;
        {
            platform::ScopedLock lock(propList.Lock());
            // Every item with a listed id is marked, in whichever group it sits.
            for (int32_t id : kEditable)
                for (CTreeNode* group : propList.Root().children)
                    for (CTreeNode* node : group->children)
                        if (auto* item = dynamic_cast<CPropItem*>(node); item && item->id == id) {
                            item->editMark = 1;
                            FreeImageBuffer(item->valueImage);
                        }
        }
        editMode = true;
        propList.SetAllDirty(1);
        UpdateButtons();
        return;
    }
    // A refused entry shows its own message and keeps the dialog open.
    if (!propList.CommitEdit())
        return;
    propList.BeginEdit(-1);
    // errno is cleared so that ChangeFailureText reports only an error from this save.
    errno = 0;
    if (!SaveProperties()) {
        // A refused write (a damaged photo, a full or read-only disk) names the file and why.
        const std::u16string text = UiText(u"PropertiesNotSaved") + ChangeFailureText(filePath, errno);
        DialogMessageText(u"PropertiesNotSaved", text, kMbError, kMbOk);
        return;
    }
    if (!UpdateData(1))
        return;
    // The result is set only after the file holds the values and UpdateData has succeeded.
    SetResult(1);
}

// Gathers the items into a copy of the information, writes the file from that copy, and changes
// *info only when the write succeeds. Items that are missing leave their fields as the copy had
// them.
int CExifDlg::SaveProperties()
{
    if (!info || filePath.empty())
        return 0;
    ImageInfo copy;
    copy.CopyFrom(*info);
    const struct { int32_t id; char16_t* ImageInfo::*field; } texts[] = {
        {6, &ImageInfo::make}, {7, &ImageInfo::model}, {9, &ImageInfo::imageDescription},
        {10, &ImageInfo::artist}, {11, &ImageInfo::copyright},
    };
    for (const auto& t : texts)
        if (CPropItem* item = Item(t.id)) {
            // The copy's old text is freed before it is replaced; an empty entry leaves the field
            // null.
            delete[] (copy.*t.field);
            copy.*t.field = NewText(item->value);
        }
    // A rational item holds a value when the file had one or the user entered one; negative
    // values do not fit the unsigned fields and leave them as they were.
    auto holds = [](const CPropItem* item) { return item && item->known && item->denominator > 0; };
    const struct { int32_t id; ExifRational ImageInfo::*field; } rationals[] = {
        {15, &ImageInfo::fNumber}, {16, &ImageInfo::exposureTime}, {24, &ImageInfo::focalLength},
        {25, &ImageInfo::subjectDistance},
    };
    // An unsigned field accepts a numerator from 0 to 0xFFFFFFFF and a denominator up to the same
    // limit; for example 28/10 is stored as f/2.8.
    for (const auto& r : rationals)
        if (const CPropItem* item = Item(r.id); holds(item) && item->numerator >= 0 && item->numerator <= 0xFFFFFFFFll &&
                                                item->denominator <= 0xFFFFFFFFll)
            copy.*r.field = {uint32_t(item->numerator), uint32_t(item->denominator)};
    // The bias is signed, so -1/3 is kept as it is; each part must fit in int32.
    if (const CPropItem* bias = Item(19); holds(bias) && bias->numerator >= INT32_MIN && bias->numerator <= INT32_MAX &&
                                          bias->denominator <= INT32_MAX)
        copy.exposureBiasValue = {int32_t(bias->numerator), int32_t(bias->denominator)};
    // The entry must be 1 to 9 decimal digits, so the sum cannot overflow uint32, with a value
    // from 1 to kIsoMaximum. "400" gives 400, while "0", "70000" or "4e2" keep the old value.
    if (const CPropItem* iso = Item(17); iso && iso->known) {
        const std::u16string& v = iso->value;
        uint32_t n = 0;
        bool digits = !v.empty() && v.size() <= 9;
        for (char16_t ch : v)
            digits = digits && ch >= u'0' && ch <= u'9';
        if (digits)
            for (char16_t ch : v)
                n = n * 10 + uint32_t(ch - u'0');
        if (digits && n != 0 && n <= kIsoMaximum)
            copy.isoSpeedRatings = uint16_t(n);
    }
    // No choice (-1) or an index of 0xFFFF or above stores the unset marker.
    auto chosen = [&](int32_t id, uint16_t& field) {
        if (const CPropItem* item = Item(id))
            field = item->selectedChoice >= 0 && item->selectedChoice < 0xFFFF ? uint16_t(item->selectedChoice)
                                                                                : kExifUnsetShort;
    };
    chosen(18, copy.exposureProgram);
    chosen(20, copy.meteringMode);
    if (const CPropItem* flash = Item(21)) {
        // The comparison is with the value as shown. When the choice differs, the whole flash
        // value becomes the choice index, which clears the other bits.
        const int32_t was = info->flash == kExifUnsetShort ? -1 : int32_t(info->flash & 1);
        if (flash->selectedChoice != was)
            copy.flash = flash->selectedChoice >= 0 ? uint16_t(flash->selectedChoice) : kExifUnsetShort;
    }
    if (!SaveImageProperties(filePath.c_str(), copy))
        return 0;
    // The caller's information changes only once the file holds the values.
    const ExifProperty* comment = info->userComment;
    // The userComment pointer that info held before is put back after CopyFrom.
    info->CopyFrom(copy);
    info->userComment = comment;
    return 1;
}

// Returns 0 without information or without both coordinates. Otherwise it returns whether the
// detached open of the address succeeded.
int CExifDlg::OpenMap()
{
    if (!info)
        return 0;
    const std::u16string address = BuildMapAddress(*info, MapBaseAddress());
    if (address.empty())
        return 0;
    // Not waited for, and quiet: xdg-open may take seconds to find no browser, and says so on
    // the terminal for every one it tried.
    return platform::ShellOpenDetached(address, nullptr).Succeeded() ? 1 : 0;
}

// info is updated in place when the dialog saves. Returns 0 when the template cannot be built;
// otherwise returns DoModal's result.
int RunExifDialog(const std::u16string& path, ImageInfo& info)
{
    CExifDlg dialog;
    dialog.info = &info;
    dialog.filePath = path;
    if (!CreateDialogFromTemplate(dialog, CExifDlg::kTemplateId)) {
        WriteUiLog(u"The photo property dialog cannot be made");
        return 0;
    }
    platform::DebugLine("zendra: photo property dialog open\n");
    return dialog.DoModal();
}

int RunExifDialog(const std::u16string& path)
{
    ImageInfo info;
    // An empty path or a file that cannot be read returns 0 without showing the dialog.
    if (path.empty() || !info.ReadFile(path.c_str()))
        return 0;
    return RunExifDialog(path, info);
}
