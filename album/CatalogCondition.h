// Search conditions of the virtual albums: 25 condition slots over a photo record's fields plus
// keyword tags, how a node's condition merges with its ancestors', and how a photo is matched.
// The block is stored in "UserSearchTree.db", so its layout is a file format.
#pragma once

#include "album/PhotoRecord.h"
#include "platform/Text.h"
#include "ui/TreeNode.h"

#include <cstdint>
#include <memory>
#include <vector>

enum ConditionKind : int32_t {
    kConditionNone = 0,
    kConditionEqual = 1,
    kConditionRange = 2,
    kConditionDateRange = 3,
    kConditionWords = 4,
    kConditionBits = 5,
    kConditionNear = 6,
};

constexpr size_t kConditionEntryBytes = 140;
constexpr size_t kConditionTextChars = 64;
constexpr int kConditionSlots = 25;
constexpr size_t kConditionKeywordChars = 256;
constexpr size_t kCatalogConditionBytes = 4016;
static_assert(kConditionEntryBytes == 12 + 2 * kConditionTextChars);
static_assert(kConditionEntryBytes * kConditionSlots + 2 * kConditionKeywordChars + 4 == kCatalogConditionBytes);

struct ConditionEntry {
    int32_t kind = 0;
    int32_t first = 0;
    int32_t second = 0;
    char16_t text[kConditionTextChars] = {};

    // Merges an ancestor's slot into this merged slot.
    void Merge(const ConditionEntry& other);
    // 1 when the slot passes for the value (and, for the word test, the text; null = none).
    int Test(int32_t value, const char16_t* tested) const;
};

// Slots by meaning.
enum ConditionSlot : int {
    kSlotFileName = 0, kSlotFileType, kSlotWidth, kSlotHeight, kSlotLongSide, kSlotLandscape,
    kSlotFileLength, kSlotCameraData, kSlotDate, kSlotMaker, kSlotModel, kSlotColourSpace,
    kSlotMetering, kSlotFlash, kSlotIso, kSlotFNumber, kSlotShutter, kSlotExtra0, kSlotExtra1,
    kSlotExtra2, kSlotExtra3, kSlotExtra4, kSlotUnused, kSlotLatitude, kSlotLongitude,
};

struct CatalogCondition {
    ConditionEntry slots[kConditionSlots];
    char16_t keywords[kConditionKeywordChars] = {};
    int32_t allKeywords = 0;

    // The 4016 stored bytes, field by field.
    void Store(uint8_t (&out)[kCatalogConditionBytes]) const;
    // Reads the first n stored bytes (the rest zero); every text gets a terminator.
    void Load(const uint8_t* bytes, size_t n);
};

// A node of the search tree: the time, place, tag and type albums, the group roots and the
// user's catalogues are all of this one kind, so the tree view, the condition merge and the
// catalogue file share them. The text is the tree node's text (a catalogue's name, at most 31
// characters in the file).
//
// A rebuild makes thousands of date, place, tag and type albums, each needing two number slots
// or one keyword: they keep only those, and the whole 4 KB block is made on the first call of
// Condition() or EditCondition() (a catalogue's edit, the file). UI thread, as the trees are.
class CSearchNode : public CTreeNode {
public:
    CSearchNode() = default;
    explicit CSearchNode(const char16_t* text) : CTreeNode(text) {}

    uint8_t isAlbum = 0;      // choosing it lists photos; its condition takes part in merges
    uint8_t isTagNode = 0;    // a keyword album and a drop target for photos
    uint32_t matchCount = 0;  // photos the last fill listed (0 to 512)
    uint8_t isCatalogue = 0;  // the catalogue root and every catalogue

    // The whole condition, made from the light slots on first use.
    const CatalogCondition& Condition() const;
    CatalogCondition& EditCondition();
    bool HasWholeCondition() const { return m_whole != nullptr; }

    struct SlotValue {
        int32_t kind = 0;
        int32_t first = 0;
        int32_t second = 0;
    };
    // A slot without text; two are kept light, a third makes the whole block.
    void SetSlot(int slot, int32_t kind, int32_t first, int32_t second);
    SlotValue Slot(int slot) const;
    // The keyword field (cut to 255 characters) and whether all of its words are needed.
    void SetKeywords(platform::StringView16 keywords, int32_t all);
    platform::StringView16 Keywords() const;
    int32_t AllKeywords() const;
    // Merges this node's slots into a merged condition (ConditionEntry::Merge of each).
    void MergeInto(CatalogCondition& out) const;

    using CTreeNode::AddChild;
    CSearchNode* AddChild(std::unique_ptr<CSearchNode> child)
    {
        return static_cast<CSearchNode*>(CTreeNode::AddChild(child.release()));
    }
    // Every node below a search node is a search node.
    CSearchNode* Child(size_t i) const { return static_cast<CSearchNode*>(children[i]); }
    CSearchNode* SearchParent() const { return static_cast<CSearchNode*>(parent); }
    platform::String16 Name() const { return HasText() ? platform::String16(Text()) : platform::String16(); }

private:
    struct LightSlot {
        int32_t slot = -1; // -1: unused
        SlotValue value;
    };
    LightSlot m_light[2];
    std::u16string m_keywords;
    int32_t m_allKeywords = 0;
    // Once made it is the node's condition and the light fields are no longer read.
    mutable std::unique_ptr<CatalogCondition> m_whole;
};

void MergeCatalogCondition(const CSearchNode& node, CatalogCondition& out);
// fileName: the last part of the record's path without its extension; typeCode its ImageType.
int MatchCatalogCondition(const PhotoRecord& record, platform::StringView16 fileName, int typeCode,
                          const CatalogCondition& condition);
int MatchCatalogTags(platform::StringView16 photoTags, const CSearchNode& node);
// The slots read from the record's head alone (all but file name, type, maker and model) and
// the no-position rule: 0 when they already rule the photo out, so a walk can skip its texts.
int MatchCatalogHead(const PhotoRecord& record, const CatalogCondition& condition);
// The file name a record is tested with: the last path part without its extension.
platform::String16 CatalogFileName(platform::StringView16 path);
