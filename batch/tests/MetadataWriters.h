// The program's writers of metadata, each called as the album, the tag and property dialogs,
// the editor and the batch call it, for tests and the audit driver that judge what they keep.
#pragma once

#include "batch/BatchDialog.h"
#include "batch/SavePanel.h"
#include "imaging/ImageCodec/ImageInfo.h"
#include "imaging/ImageCodec/ImageLoad.h"
#include "imaging/ImageCodec/ImageType.h"
#include "imaging/ImageCodec/JpegWriter.h"
#include "platform/Text.h"

#include "dialogs/tests/DialogTestSupport.h"

#include <filesystem>
#include <memory>
#include <string>

namespace metadatawriters {

inline std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }

// One photo through the batch dialog, every kept property written: to a JPEG (the default) or
// a PNG, as the format menu chooses. The written file, "" when the run failed.
inline std::string Batch(dialogtest::DialogWorld& w, const std::string& path, const std::string& out, bool png = false)
{
    auto d = std::make_unique<CBatchDlg>();
    d->SetOutputFolder(U(out));
    if (!CreateDialogFromTemplate(*d, CBatchDlg::kTemplateId) || !d->OnInitDialog())
        return "";
    d->AddPaths({ U(path) });
    w.t.window->PushModal(d.get());
    if (png)
        dialogtest::Send(w, d.get(), MSG_MENU_COMMAND, CBatchDlg::kMenuFormat + 2);
    d->UpdateData(0);
    d->OnOK();
    const bool ended = w.PumpUntil([&] { return !d->Running(); }, 120000);
    const bool done = ended && d->Items().size() == 1 && d->Items()[0].state == 2;
    if (d->Result() == 0)
        d->OnCancel();
    w.t.window->PopModal(d.get());
    return done ? out + "/" + std::filesystem::path(path).filename().replace_extension(png ? ".png" : ".jpg").string()
                : "";
}

// The tag dialog's OK with the photo's new tag text (the search page's tag of JPEGs writes the
// same). The path, "" when it failed.
inline std::string TagByDialog(const std::string& path)
{
    ImageInfo info;
    if (info.ReadFile(U(path).c_str()) != 1)
        return "";
    delete[] info.photoTags;
    info.photoTags = new char16_t[] { u'l', u'a', u'k', u'e', 0 };
    return SaveImageProperties(U(path).c_str(), info) == 1 ? path : "";
}

// The album's keyword tag.
inline std::string AddKeywordTag(const std::string& path)
{
    ImageInfo info;
    return info.AddTag(U(path).c_str(), u"lake") == 1 ? path : "";
}

// The property dialog's save of one field (the artist).
inline std::string SetArtist(const std::string& path)
{
    ImageInfo info;
    if (info.ReadFile(U(path).c_str()) != 1)
        return "";
    delete[] info.artist;
    info.artist = new char16_t[] { u'B', u'o', 0 };
    return SaveImageProperties(U(path).c_str(), info) == 1 ? path : "";
}

// The album's lossless turn to the right: partial blocks at the edges trimmed when there are any.
inline std::string TurnLosslessly(const std::string& path)
{
    int columns = 0, rows = 0;
    if (JpegLosslessTurnTrim(U(path).c_str(), 1, columns, rows) != 1)
        return "";
    return RotateJpegLossless(U(path).c_str(), 1, columns || rows) == 1 ? path : "";
}

// What the editor holds of the photo, saved over it in `type` (its own kind by default); `loss`
// learns what the save said it left out.
inline std::string SaveBack(const std::string& path, int type = -1, MetadataLoss* loss = nullptr)
{
    ImageInfo info;
    ImageBuffer8 picture;
    if (info.ReadFile(U(path).c_str(), true) != 1 || LoadImage8(U(path).c_str(), picture) != 1)
        return "";
    const int written =
        WritePictureAs(picture, U(path), type < 0 ? ImageTypeFromExtension(U(path).c_str()) : type, &info, loss);
    FreeImageBuffer(picture);
    return written == 1 ? path : "";
}

} // namespace metadatawriters
