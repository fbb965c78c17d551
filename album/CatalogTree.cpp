// Reading and writing the catalogue file.
#include "album/CatalogTree.h"

#include "platform/File.h"
#include "platform/Path.h"

#include <cstring>

// Reads the record at pos and then, recursively, the child records that follow it directly. A
// record is a 2-byte length, a name field of kCatalogNameChars UTF-16 units, condition bytes, and
// a 2-byte child count in its last two bytes. It returns null past the depth limit, once records
// (counted across the whole tree) reaches its cap, or when the length is out of range or runs past
// the data; pos moves only after these checks pass.
std::unique_ptr<CSearchNode> ReadCatalogNode(std::span<const uint8_t> bytes, size_t& pos, int depth,
                                             size_t& records)
{
    if (depth > kCatalogMaxDepth || records >= kCatalogMaxRecords)
        return nullptr;
    // Checking the size first keeps the subtraction from wrapping when fewer than two bytes
    // remain.
    if (bytes.size() < 2 || pos > bytes.size() - 2)
        return nullptr;
    const size_t length = photorecord::Get<uint16_t>(bytes.data() + pos);
    // The shortest accepted record holds the name field plus the 2-byte child count.
    if (length < 2 * kCatalogNameChars + 2 || length > kCatalogMaxRecordLength)
        return nullptr;
    // Written as a subtraction from the size so that a large pos plus length cannot overflow.
    if (bytes.size() - (pos + 2) < length)
        return nullptr;
    const uint8_t* rec = bytes.data() + pos + 2;
    pos += 2 + length;
    ++records;

    auto node = std::make_unique<CSearchNode>();
    node->isAlbum = 1;
    node->isCatalogue = 1;
    platform::String16 name;
    // At most kCatalogNameChars - 1 units are taken, and a zero unit ends the name early, so an
    // unterminated field still yields a bounded name.
    for (size_t i = 0; i < kCatalogNameChars - 1; ++i) {
        const char16_t c = char16_t(photorecord::Get<uint16_t>(rec + 2 * i));
        if (!c)
            break;
        name += c;
    }
    node->SetText(name.c_str());
    const size_t conditionBytes = length - 2 * kCatalogNameChars;
    // Load gets every byte after the name field, up to the end of the record.
    node->EditCondition().Load(rec + 2 * kCatalogNameChars, conditionBytes);
    const size_t children = photorecord::Get<uint16_t>(rec + length - 2);
    for (size_t i = 0; i < children; ++i) {
        std::unique_ptr<CSearchNode> child = ReadCatalogNode(bytes, pos, depth + 1, records);
        // A child that cannot be read stops the sibling loop; the node keeps the children read so
        // far.
        if (!child)
            break;
        node->AddChild(std::move(child));
    }
    return node;
}

// Every record is written at the fixed kCatalogRecordLength and zero-filled, so unused name units
// read back as terminators. Children follow their parent depth-first, in the order ReadCatalogNode
// expects.
void WriteCatalogNode(std::vector<uint8_t>& out, const CSearchNode& node)
{
    const size_t start = out.size();
    out.resize(start + 2 + kCatalogRecordLength, 0);
    uint8_t* rec = out.data() + start;
    photorecord::Put<uint16_t>(rec, kCatalogRecordLength);
    // 31 characters and the terminator fit the field; only longer names are cut.
    platform::String16 name = node.Name();
    if (name.size() > kCatalogNameChars - 1)
        name = name.substr(0, kCatalogNameChars - 3) + u"..";
    for (size_t i = 0; i < name.size(); ++i)
        photorecord::Put<uint16_t>(rec + 2 + 2 * i, name[i]);
    uint8_t condition[kCatalogConditionBytes];
    node.Condition().Store(condition);
    std::memcpy(rec + 2 + 2 * kCatalogNameChars, condition, kCatalogConditionBytes);
    // Only the first 0xFFFF children are counted and written; any further children are left out of
    // the file.
    const size_t children = node.children.size() < 0xFFFF ? node.children.size() : 0xFFFF;
    // This offset is the last two bytes of the record, where the reader takes the child count.
    photorecord::Put<uint16_t>(rec + kCatalogRecordLength, uint16_t(children));
    for (size_t i = 0; i < children; ++i)
        WriteCatalogNode(out, *node.Child(i));
}

// Fills only an empty root, adding top-level records until one fails to read, either at the end of
// the data or at a damaged record.
void ParseCatalogTree(std::span<const uint8_t> bytes, CSearchNode& root)
{
    if (!root.children.empty())
        return;
    size_t pos = 0, records = 0;
    while (std::unique_ptr<CSearchNode> node = ReadCatalogNode(bytes, pos, 1, records))
        root.AddChild(std::move(node));
}

// Only the root's children are written; the root itself has no record.
std::vector<uint8_t> FormatCatalogTree(const CSearchNode& root)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i < root.children.size(); ++i)
        WriteCatalogNode(out, *root.Child(i));
    return out;
}

static platform::String16 CatalogFilePath(platform::StringView16 dataFolder)
{
    return platform::JoinPath(dataFolder, u"UserSearchTree.db");
}

void LoadCatalogTree(platform::StringView16 dataFolder, CSearchNode& root)
{
    if (!root.children.empty())
        return;
    std::vector<uint8_t> bytes;
    // A missing or unreadable file, or one over the size cap, leaves root empty.
    if (!platform::ReadWholeFile(CatalogFilePath(dataFolder), bytes, uint64_t(kCatalogMaxRecords) * 4200))
        return;
    ParseCatalogTree(bytes, root);
}

bool SaveCatalogTree(platform::StringView16 dataFolder, const CSearchNode& root)
{
    const std::vector<uint8_t> bytes = FormatCatalogTree(root);
    return platform::WriteWholeFileAtomic(CatalogFilePath(dataFolder), bytes);
}
