/*
 * Exercises the document stream format from both ends: the 32-bit luma/chroma colour word, the
 * pixel block of one layer in its packed and exact forms, compressed 8-bit planes, and whole
 * documents through CZDDoc::Serialize and the page-out file. Most tests write into a
 * CDocMemStream, Seek(0) and read the same bytes back. Serialize takes the stream, false to write
 * or true to read, and whether masks and the selection travel too. Damage is applied to copies of
 * known-good bytes so that each case breaks one field, and a failed document read is expected to
 * leave the target empty rather than half-filled.
 */
#include "imaging/DocumentStream.h"
#include "imaging/ExactPixels.h"

#include "imaging/DocStream.h"
#include "imaging/Document.h"

#include "DocumentTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>
#include <string>
#include <unistd.h>

// Each row gives a BGR input, the three fields expected in the word, and the samples expected
// after unpacking. For pure red, y = (306 * 65535) >> 10 = 19583, stored as 19583 >> 4 = 1223; cr
// = 512 + ((45952 * 730) >> 16) = 512 + 511 = 1023; cb = 512 - ((19583 * 579) >> 16) = 512 - 173 =
// 339. Grey keeps both chroma fields at 512. Unpacking shifts the 12-bit luma back up, so 65535
// returns as 4095 << 4 = 65520 and 4660 as 291 << 4 = 4656.
TEST(PackedYcc, PackingTable)
{
    struct Case { uint16_t b, g, r; uint32_t y12, cb, cr; uint16_t rb, rg, rr; };
    const Case cases[] = {
        {0, 0, 65535, 1223, 339, 1023, 0, 28, 65462},           // pure red
        {65535, 65535, 65535, 4095, 512, 512, 65520, 65520, 65520}, // grey rounds down to 16
        {4660, 4660, 4660, 4660 >> 4, 512, 512, 4656, 4656, 4656},
        {0, 0, 0, 0, 512, 512, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const uint16_t px[3] = {c.b, c.g, c.r};
        // Luma occupies the top 12 bits, cb the next 10 and cr the low 10, as the three masks
        // below read them.
        const uint32_t w = PackYccWord(px);
        EXPECT_EQ(w >> 20, c.y12);
        EXPECT_EQ((w >> 10) & 1023, c.cb);
        EXPECT_EQ(w & 1023, c.cr);
        uint16_t back[3];
        UnpackYccWord(w, back);
        EXPECT_EQ(back[0], c.rb);
        EXPECT_EQ(back[1], c.rg);
        EXPECT_EQ(back[2], c.rr);
    }
}

// The packing as written down (64-bit products, sign and magnitude), over a grid of values
// that reaches both ends of every channel and both clamps of the chroma.
TEST(PackedYcc, SameAsTheWrittenDownFormulaOverAGrid)
{
    // Products are formed in 64 bits so none can overflow. The shift is applied to the magnitude
    // of the difference and the sign is put back afterwards, so a negative difference truncates
    // toward zero just as a positive one does; an arithmetic shift of the negative value would
    // round it toward minus infinity instead. Chroma is then clamped to 0..1023 around the neutral
    // 512.
    auto reference = [](int64_t b, int64_t g, int64_t r) {
        const int64_t y = (306 * r + 601 * g + 117 * b) >> 10;
        auto chroma = [y](int64_t c, int64_t factor) {
            const int64_t d = c - y, s = d < 0 ? -1 : 1;
            return std::clamp<int64_t>(512 + s * (((d < 0 ? -d : d) * factor) >> 16), 0, 1023);
        };
        return uint32_t((uint64_t(y >> 4) << 20) | (uint64_t(chroma(b, 579)) << 10) | uint64_t(chroma(r, 730)));
    };
    std::vector<uint16_t> values;
    // Steps of 1531 give 43 values from 0 to 64302. With the eight edge values added, each channel
    // takes 51 values, so 51^3 = 132651 triples are checked, and ASSERT stops at the first
    // mismatch.
    for (uint32_t v = 0; v < 65536; v += 1531)
        values.push_back(uint16_t(v));
    // Both channel extremes and the neighbours of the byte and half-range boundaries, which the
    // coarse step misses.
    for (uint16_t v : { 1, 2, 255, 256, 32767, 32768, 65534, 65535 })
        values.push_back(v);
    for (uint16_t b : values)
        for (uint16_t g : values)
            for (uint16_t r : values) {
                const uint16_t px[3] = { b, g, r };
                ASSERT_EQ(PackYccWord(px), reference(b, g, r)) << b << " " << g << " " << r;
            }
}

// The block for a 3x2 image is a u16 width and height, six 4-byte packed colour words, then a flag
// byte. The flag is 0 only when every alpha is exactly 0xFFFF, and the block then ends there. Any
// other alpha sets the flag, even 0xFFFE, and an alpha block follows. The read-backs keep the high
// byte: 0x80FF returns as 0x8000, while 0xFFFE returns as 0xFFFF.
TEST(LayerPixels, AlphaFlagAndBlock)
{
    struct Case { uint16_t alpha; uint8_t flag; uint16_t readBack; };
    const Case cases[] = {
        {0xFFFF, 0, 0xFFFF},
        {0xFFFE, 1, 0xFFFF}, // high byte 255
        {0x80FF, 1, 0x8000},
        {0x0000, 1, 0x0000},
    };
    for (const Case& c : cases) {
        ImageBuffer16 img = SolidImage16(3, 2, 100, 200, 300, 0xFFFF);
        // Sample 3 is the alpha of the first pixel. Pixel 1's alpha at sample 7 stays 0xFFFF and
        // must read back unchanged.
        img.data[3] = c.alpha;
        CDocMemStream s;
        ASSERT_EQ(WriteLayerPixels(img, s), 1);
        const auto& b = s.Bytes();
        EXPECT_EQ(GetU16(b.data()), 3);
        EXPECT_EQ(GetU16(b.data() + 2), 2);
        ASSERT_GE(b.size(), 4u + 24 + 1);
        EXPECT_EQ(b[4 + 24], c.flag);
        if (c.flag == 0) {
            EXPECT_EQ(b.size(), 4u + 24 + 1);
        }
        s.Seek(0);
        ImageBuffer16 back;
        ASSERT_EQ(ReadLayerPixels(s, back), 1);
        EXPECT_EQ(back.data[3], c.readBack);
        EXPECT_EQ(back.data[7], 0xFFFF);
        FreeImageBuffer(img);
        FreeImageBuffer(back);
    }
}

// Alpha 0x1000 on every pixel forces the flag and an alpha block after the 16 colour words. A
// damaged compressed alpha is tolerated, and the layer comes back fully opaque. A block too short
// to hold its own size field is a read failure.
TEST(LayerPixels, BrokenAlphaBlockLeavesTheLayerOpaque)
{
    ImageBuffer16 img = SolidImage16(4, 4, 1, 2, 3, 0x1000);
    CDocMemStream s;
    ASSERT_EQ(WriteLayerPixels(img, s), 1);
    std::vector<uint8_t> bytes = s.Bytes();
    bytes[bytes.size() - 3] ^= 0xFF; // inside the zlib data
    CDocMemStream broken(bytes);
    ImageBuffer16 back;
    ASSERT_EQ(ReadLayerPixels(broken, back), 1);
    EXPECT_EQ(back.data[3], 0xFFFF);
    bytes.resize(4 + 64 + 1 + 2); // flag set, size cut short
    CDocMemStream cut(bytes);
    EXPECT_EQ(ReadLayerPixels(cut, back), 0);
    FreeImageBuffer(img);
    FreeImageBuffer(back);
}

// In exact mode the expected size is the 4-byte size header, one form byte, and 7 * 5 pixels of
// four 16-bit samples: 4 + 1 + 280 = 285 bytes. The read must match bit for bit, where the packed
// form would not.
TEST(LayerPixels, ExactVariantRestoresEveryBit)
{
    ImageBuffer16 img = PatternImage16(7, 5);
    CDocMemStream s;
    s.pixelMode = PixelStreamMode::Exact;
    ASSERT_EQ(WriteLayerPixels(img, s), 1);
    EXPECT_EQ(s.Bytes().size(), 4u + 1 + 7 * 5 * 8) << "tables would not make this picture smaller";
    s.Seek(0);
    ImageBuffer16 back;
    ASSERT_EQ(ReadLayerPixels(s, back), 1);
    EXPECT_TRUE(SameImage(img, back));
    FreeImageBuffer(img);
    FreeImageBuffer(back);
}

// A picture whose value tables would not make it smaller (here every sample differs, or there
// are too few pixels) is stored plain: its form byte, then each sample.
TEST(LayerPixels, ExactVariantStoresEachSampleLittleEndianInRowOrder)
{
    struct Case { int w, h; };
    // The 0x0 case writes only the four zero size bytes with no form byte. The 300x2 case sends a
    // width above 255 through both bytes of the little-endian field: 300 is 0x2C, then 0x01.
    for (const Case c : { Case{ 7, 5 }, Case{ 1, 1 }, Case{ 300, 2 }, Case{ 0, 0 } }) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ImageBuffer16 img = c.w ? PatternImage16(c.w, c.h) : ImageBuffer16{};
        CDocMemStream s;
        s.pixelMode = PixelStreamMode::Exact;
        ASSERT_EQ(WriteLayerPixels(img, s), 1);
        std::vector<uint8_t> expected = { uint8_t(c.w), uint8_t(c.w >> 8), uint8_t(c.h), uint8_t(c.h >> 8) };
        if (c.w)
            expected.push_back(kExactPlain);
        // Samples are expected in memory order, four per pixel, low byte first.
        for (size_t i = 0; i < size_t(c.w) * c.h * 4; ++i) {
            expected.push_back(uint8_t(img.data[i]));
            expected.push_back(uint8_t(img.data[i] >> 8));
        }
        EXPECT_TRUE(s.Bytes() == expected);
        // A block cut short anywhere in its pixels reads as a failure.
        if (c.w) {
            CDocMemStream cut;
            cut.pixelMode = PixelStreamMode::Exact;
            // Dropping only the final byte checks that the reader demands every sample rather than
            // accepting a nearly complete block.
            cut.Write(expected.data(), expected.size() - 1);
            cut.Seek(0);
            ImageBuffer16 back;
            EXPECT_EQ(ReadLayerPixels(cut, back), 0);
            FreeImageBuffer(back);
        }
        FreeImageBuffer(img);
    }
}

// Two blocks are written back to back, the second from an empty plane. Reading both in order
// checks that a plane block is consumed exactly and that an empty one reads back as null data. The
// damage cases rely on a u16 width at offset 0, a u16 height at 2 and a u32 data size at 4.
TEST(Planes, RoundTripAndHostileBlocks)
{
    Plane8 p = PatternPlane(9, 4);
    CDocMemStream s;
    ASSERT_EQ(WritePlane(p, s), 1);
    Plane8 none;
    ASSERT_EQ(WritePlane(none, s), 1);
    s.Seek(0);
    Plane8 back;
    ASSERT_EQ(ReadPlane(s, back), 1);
    EXPECT_TRUE(SamePlane(p, back));
    ASSERT_EQ(ReadPlane(s, back), 1);
    EXPECT_EQ(back.data, nullptr);

    std::vector<uint8_t> good;
    {
        CDocMemStream g;
        WritePlane(p, g);
        good = g.Bytes();
    }
    struct Case { const char* what; std::function<void(std::vector<uint8_t>&)> damage; };
    // Planes hold one byte per pixel. Widening 9 to 10 makes the plane need 40 bytes while its
    // data still expands to 36, and 60000 by 60000 claims far more than the block holds; each
    // damaged copy must be refused.
    const Case cases[] = {
        {"size zero", [](auto& b) { PutU32(b.data() + 4, 0); }},
        {"size past the end", [](auto& b) { PutU32(b.data() + 4, 100000); }},
        {"plane larger than its data", [](auto& b) { PutU16(b.data(), 60000); PutU16(b.data() + 2, 60000); }},
        {"expands short", [](auto& b) { PutU16(b.data(), 10); }},
        {"truncated data", [](auto& b) { b.resize(b.size() - 1); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        CDocMemStream bad(bytes);
        Plane8 out;
        EXPECT_EQ(ReadPlane(bad, out), 0) << c.what;
        FreePlane8(out);
    }
    FreePlane8(p);
    FreePlane8(back);
}

namespace {

// Two layers (one offset and translucent), a text layer, a stored mask and a selection.
void BuildRichDocument(CZDDoc& doc)
{
    // The first layer added fixes the canvas at 12x9, which the selection and the mask's stored
    // size match. One alpha of the second layer set to 0x4000 makes its pixel block carry an alpha
    // block. Layer 1's other fields are moved off their defaults so a round trip that dropped any
    // of them would show.
    AddOwned(doc, PatternImage16(12, 9), u"background");
    ImageBuffer16 second = PatternImage16(5, 4, 2);
    second.data[3] = 0x4000;
    AddOwned(doc, second, u"second");
    doc.layers[1]->x = -3;
    doc.layers[1]->y = 7;
    doc.layers[1]->opacity = 77;
    doc.layers[1]->blendMode = kBlendScreen;
    doc.layers[1]->visible = 0;
    auto text = std::make_unique<CTextLayer>();
    text->pixels = PatternImage16(3, 2, 4);
    const char16_t words[] = u"Hello";
    // sizeof words is 12 bytes, so the terminator is copied along with the five units.
    std::memcpy(text->text, words, sizeof words);
    // Each style byte holds its own index, so a reader that shifts the bytes fails; the round trip
    // checks byte 223.
    for (size_t i = 0; i < CTextLayer::kStyleBytes; ++i)
        text->style[i] = uint8_t(i);
    CopyTextBounded(text->name, 32, u"caption");
    doc.layers.push_back(std::move(text));
    doc.current = 1;
    doc.selection = PatternPlane(12, 9, 3);
    auto mask = std::make_unique<MaskItem>();
    mask->plane = PatternPlane(4, 3, 5);
    mask->x = -2;
    mask->y = 5;
    mask->storedWidth = 12;
    mask->storedHeight = 9;
    CopyTextBounded(mask->name, 32, u"sky");
    doc.masks.push_back(std::move(mask));
    CopyTextBounded(doc.path, 1024, u"/photos/a.jpg");
}

} // namespace

// Packed mode loses colour precision, so each read sample is compared with the original passed
// through PackYccWord and UnpackYccWord, and alpha only by its high byte. Everything structural
// must match exactly. A RemainingBytes of 0 shows the reader consumes exactly what the writer
// produced, and reading marks the document modified.
TEST(DocumentStream, ProjectRoundTripKeepsStructureExactlyAndColourWithinPacking)
{
    CZDDoc doc;
    BuildRichDocument(doc);
    CDocMemStream s;
    ASSERT_EQ(doc.Serialize(s, false, true), 1);

    CZDDoc back;
    s.Seek(0);
    ASSERT_EQ(back.Serialize(s, true, true), 1);
    EXPECT_EQ(s.RemainingBytes(), 0u);
    EXPECT_EQ(back.width, 12);
    EXPECT_EQ(back.height, 9);
    EXPECT_EQ(back.current, 1);
    EXPECT_EQ(back.modified, 1);
    EXPECT_EQ(std::u16string(back.path), u"/photos/a.jpg");
    EXPECT_TRUE(SamePlane(back.selection, doc.selection));
    ASSERT_EQ(back.masks.size(), 1u);
    EXPECT_TRUE(SamePlane(back.masks[0]->plane, doc.masks[0]->plane));
    EXPECT_EQ(back.masks[0]->x, -2);
    EXPECT_EQ(back.masks[0]->y, 5);
    EXPECT_EQ(back.masks[0]->storedWidth, 12);
    EXPECT_EQ(std::u16string(back.masks[0]->name), u"sky");
    ASSERT_EQ(back.LayerCount(), 3);
    for (int i = 0; i < 3; ++i) {
        const CZDLayer& a = *doc.layers[i];
        const CZDLayer& b = *back.layers[i];
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(a.id, b.id);
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.opacity, b.opacity);
        EXPECT_EQ(a.blendMode, b.blendMode);
        EXPECT_EQ(a.visible, b.visible);
        EXPECT_EQ(a.placement, b.placement);
        EXPECT_EQ(std::u16string(a.name), std::u16string(b.name));
        ASSERT_EQ(a.pixels.width, b.pixels.width);
        ASSERT_EQ(a.pixels.height, b.pixels.height);
        for (uint32_t p = 0; p < a.pixels.pixelCount; ++p) {
            const uint16_t* pa = a.pixels.data + 4 * p;
            const uint16_t* pb = b.pixels.data + 4 * p;
            uint16_t packed[3];
            UnpackYccWord(PackYccWord(pa), packed);
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(pb[c], packed[c]) << "layer " << i << " pixel " << p;
            EXPECT_EQ(pb[3] >> 8, pa[3] >> 8);
        }
    }
    const auto& t = static_cast<const CTextLayer&>(*back.layers[2]);
    EXPECT_EQ(std::u16string(t.text), u"Hello");
    EXPECT_EQ(t.style[223], 223);
    // Reading moves the id counter past the loaded ids, so a layer created afterwards cannot reuse
    // one.
    EXPECT_GT(NextLayerId.load(), doc.layers[2]->id);
}

// Header of 12 bytes: b[0] is 1, b[1] the header size 12, b[2] the layer count, b[3] the mask
// count, b[4] the selection flag, then width and height as u16 at 6 and 8. The path follows in
// 2048 bytes, so the first layer's type sits at 12 + 2048 = 2060.
TEST(DocumentStream, HeaderBytesAndRecordPlacement)
{
    CZDDoc doc;
    AddOwned(doc, SolidImage16(2, 1, 1, 2, 3, 0xFFFF), u"bg");
    auto text = std::make_unique<CTextLayer>();
    text->pixels = SolidImage16(1, 1, 1, 2, 3, 0xFFFF);
    doc.layers.push_back(std::move(text));
    CDocMemStream s;
    ASSERT_EQ(doc.Serialize(s, false, true), 1);
    const auto& b = s.Bytes();
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[1], 12);
    EXPECT_EQ(b[2], 2);
    EXPECT_EQ(b[3], 0) << "no masks";
    EXPECT_EQ(b[4], 0) << "no selection";
    EXPECT_EQ(GetU16(b.data() + 6), 2);
    EXPECT_EQ(GetU16(b.data() + 8), 1);
    // The first layer's type follows the path directly.
    EXPECT_EQ(GetU32(b.data() + 2060), 0u);
    // Each layer record is 80 bytes after its 4-byte type. Byte 1 holds 78, which the reader
    // accepts up to 80 but not 81 (see the failure cases). The name starts at offset 8 and the id
    // sits at 76.
    const size_t layer0 = 2064;
    EXPECT_EQ(b[layer0], 1);
    EXPECT_EQ(b[layer0 + 1], 78);
    EXPECT_EQ(b[layer0 + 8], 'b');
    EXPECT_EQ(GetU32(b.data() + layer0 + 76), doc.layers[0]->id);
    // A 2x1 packed block is 4 size bytes, two 4-byte colour words and the flag, 13 bytes in all.
    // The text layer's type therefore lies at 2064 + 80 + 13 = 2157, and the document ends after
    // its record, a 1x1 block of 9 bytes and the text data.
    const size_t pixels0 = 4 + 2 * 4 + 1;
    const size_t layer1Type = layer0 + 80 + pixels0;
    EXPECT_EQ(GetU32(b.data() + layer1Type), 1u);
    EXPECT_EQ(b.size(), layer1Type + 4 + 80 + (4 + 4 + 1) + kTextLayerDataBytes);
}

// Writing with the flag false stores neither masks nor selection. Reading that stream with the
// flag true replaces the target's masks and selection with the stream's none. Reading it with the
// flag false keeps what the target had. Either way the layers are replaced.
TEST(DocumentStream, MasksAndSelectionFollowTheWithMasksFlag)
{
    CZDDoc source;
    BuildRichDocument(source);
    CDocMemStream noMasks;
    ASSERT_EQ(source.Serialize(noMasks, false, false), 1);

    struct Case { bool readWithMasks; bool keepsTargetMasks; };
    for (Case c : {Case{true, false}, Case{false, true}}) {
        CZDDoc target;
        BuildRichDocument(target);
        noMasks.Seek(0);
        ASSERT_EQ(target.Serialize(noMasks, true, c.readWithMasks), 1);
        EXPECT_EQ(target.masks.size() == 1, c.keepsTargetMasks);
        EXPECT_EQ(target.selection.data != nullptr, c.keepsTargetMasks);
        EXPECT_EQ(target.LayerCount(), 3);
    }

    // A stream with a selection read without masks must not change the target's selection.
    CDocMemStream withMasks;
    ASSERT_EQ(source.Serialize(withMasks, false, true), 1);
    CZDDoc target;
    AddOwned(target, SolidImage16(12, 9, 0, 0, 0, 0xFFFF), u"x");
    withMasks.Seek(0);
    // The stream does carry a selection and a mask, yet the read still succeeds while installing
    // neither.
    ASSERT_EQ(target.Serialize(withMasks, true, false), 1);
    EXPECT_EQ(target.selection.data, nullptr);
    EXPECT_TRUE(target.masks.empty());
}

// Each case damages one field of a good stream and reads it into an already full document. A
// failure must leave no layers, masks or selection. The two tolerated cases, a layer header byte
// of 80 and a current index of 200 in b[5], must still give three layers and a current layer in
// range.
TEST(DocumentStream, ReadFailuresClearTheDocument)
{
    CZDDoc source;
    BuildRichDocument(source);
    CDocMemStream s;
    ASSERT_EQ(source.Serialize(s, false, true), 1);
    const std::vector<uint8_t> good = s.Bytes();
    // The first layer's record is found by walking the stream. It skips the header and path, reads
    // past the selection plane, skips the 144 fixed bytes of the mask record, reads past its
    // plane, then steps over the 4-byte layer type.
    const size_t firstLayerHeader = [&] {
        // header, path, selection block, mask record, then the first layer's type
        CDocMemStream probe(good);
        probe.Seek(12 + 2048);
        Plane8 p;
        ReadPlane(probe, p);
        FreePlane8(p);
        probe.Seek(probe.GetPosition() + 64 + 16 + 64);
        ReadPlane(probe, p);
        FreePlane8(p);
        return size_t(probe.GetPosition()) + 4;
    }();

    struct Case { const char* what; std::function<void(std::vector<uint8_t>&)> damage; bool ok; };
    // Type 2 is unknown to CreateLayerByType, and a layer count of 4 claims one more record than
    // the three written, so the read runs out of data.
    const Case cases[] = {
        {"header size 11", [](auto& b) { b[1] = 11; }, false},
        {"unknown layer type", [&](auto& b) { PutU32(b.data() + firstLayerHeader - 4, 2); }, false},
        {"layer header size 80", [&](auto& b) { b[firstLayerHeader + 1] = 80; }, true},
        {"layer header size 81", [&](auto& b) { b[firstLayerHeader + 1] = 81; }, false},
        {"truncated in the last layer", [](auto& b) { b.resize(b.size() - 100); }, false},
        {"truncated in a mask name", [](auto& b) { b.resize(12 + 2048 + 30); }, false},
        {"current index past the end", [](auto& b) { b[5] = 200; }, true},
        {"more layers than stored", [](auto& b) { b[2] = 4; }, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        CDocMemStream in(bytes);
        CZDDoc doc;
        BuildRichDocument(doc);
        EXPECT_EQ(doc.Serialize(in, true, true), c.ok ? 1 : 0) << c.what;
        if (c.ok) {
            EXPECT_EQ(doc.LayerCount(), 3) << c.what;
            EXPECT_TRUE(doc.GetCurrentLayer() != nullptr) << c.what;
        } else {
            EXPECT_EQ(doc.LayerCount(), 0) << c.what;
            EXPECT_TRUE(doc.masks.empty()) << c.what;
            EXPECT_EQ(doc.selection.data, nullptr) << c.what;
        }
    }
}

// Each change makes a value the format cannot hold: 40000 is outside the signed 16-bit range of an
// offset, 70000 outside a u16 width, 3 + 254 = 257 layers beyond the count byte, and -1 is no
// layer index. The writer must return 0 rather than produce bytes that read back wrong.
TEST(DocumentStream, WritesThatCannotReadBackAreRefused)
{
    struct Case { const char* what; std::function<void(CZDDoc&)> change; };
    const Case cases[] = {
        {"offset beyond 16 bits", [](CZDDoc& d) { d.layers[1]->x = 40000; }},
        {"canvas wider than 65535", [](CZDDoc& d) { d.width = 70000; }},
        {"more than 255 layers", [](CZDDoc& d) {
             for (int i = 0; i < 254; ++i)
                 d.layers.push_back(std::make_unique<CZDLayer>());
         }},
        {"current layer outside the list", [](CZDDoc& d) { d.current = -1; }},
    };
    for (const Case& c : cases) {
        CZDDoc doc;
        BuildRichDocument(doc);
        c.change(doc);
        CDocMemStream s;
        EXPECT_EQ(doc.Serialize(s, false, true), 0) << c.what;
    }
    // A full disk at any point fails the write.
    CZDDoc doc;
    BuildRichDocument(doc);
    CDocMemStream whole;
    ASSERT_EQ(doc.Serialize(whole, false, true), 1);
    // Limits 0 and 11 stop inside the 12-byte header, 2100 lies past the path at 2060, and the
    // last stops one byte short of the whole document.
    for (size_t limit : {size_t(0), size_t(11), size_t(2100), whole.Bytes().size() - 1}) {
        CDocMemStream s;
        s.SetWriteLimit(limit);
        EXPECT_EQ(doc.Serialize(s, false, true), 0) << limit;
    }
}

// A layer created with no pixels must come back with null pixel data in both pixel modes, and the
// read must still succeed.
TEST(DocumentStream, EmptyLayerRoundTrips)
{
    CZDDoc doc;
    AddOwned(doc, SolidImage16(3, 3, 0, 0, 0, 0xFFFF), u"bg");
    doc.layers.push_back(std::make_unique<CZDLayer>());
    for (PixelStreamMode mode : {PixelStreamMode::Packed, PixelStreamMode::Exact}) {
        CDocMemStream s;
        s.pixelMode = mode;
        ASSERT_EQ(doc.Serialize(s, false, true), 1);
        s.Seek(0);
        CZDDoc back;
        ASSERT_EQ(back.Serialize(s, true, true), 1);
        ASSERT_EQ(back.LayerCount(), 2);
        EXPECT_EQ(back.layers[1]->pixels.data, nullptr);
    }
}

// Page-out keeps pixels exactly, so images are compared with SameImage rather than through the
// packing.
TEST(DocumentStream, PagedOutDocumentComesBackExactly)
{
    CZDDoc doc;
    BuildRichDocument(doc);
    // The process id in the name keeps concurrent test runs from sharing a file.
    const auto path = std::filesystem::temp_directory_path() / ("zd-pageout-test-" + std::to_string(getpid()) + ".zdtmp");
    const std::string p = path.string();
    // Each byte of the narrow path becomes one UTF-16 unit.
    const std::u16string path16(p.begin(), p.end());
    ASSERT_EQ(PageOutDocument(doc, path16), 1);
    CZDDoc back;
    ASSERT_EQ(PageInDocument(back, path16), 1);
    ASSERT_EQ(back.LayerCount(), doc.LayerCount());
    for (int i = 0; i < doc.LayerCount(); ++i)
        EXPECT_TRUE(SameImage(back.layers[i]->pixels, doc.layers[i]->pixels)) << i;
    EXPECT_TRUE(SamePlane(back.selection, doc.selection));
    ASSERT_EQ(back.masks.size(), 1u);
    EXPECT_TRUE(SamePlane(back.masks[0]->plane, doc.masks[0]->plane));
    EXPECT_EQ(std::u16string(static_cast<CTextLayer&>(*back.layers[2]).text), u"Hello");

    // An offset of 1 << 20 cannot be stored, so page-out must fail. The file the first page-out
    // created must be gone afterwards, which also makes the following page-in fail.
    doc.layers[1]->x = 1 << 20; // cannot be stored
    EXPECT_EQ(PageOutDocument(doc, path16), 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << "a failed page-out leaves no file";
    EXPECT_EQ(PageInDocument(back, path16), 0);
}
