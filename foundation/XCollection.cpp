/*
 * Keeps an ordered, owning list of polymorphic items, together with a process-wide registry that
 * turns class names read from archives back into item classes. Classes are described by static
 * records linked to their parents, and those records' addresses serve as class identity
 * throughout. New items pass class and uniqueness checks before they enter the list, and each
 * item's owner pointer is kept in step as it joins, moves or leaves. Writing stores a class table
 * inline with the items, and reading rebuilds the items through the registry, so a class must be
 * registered before its archive is read. A read that fails while loading items puts the previous
 * ones back.
 */
#include "foundation/XCollection.h"

#include "foundation/Assert.h"
#include "foundation/TextExcerpt.h"

#include <algorithm>
#include <mutex>
#include <typeinfo>

namespace tl::foundation {

namespace {

constexpr std::int32_t cXColSignature = 0x4C4F4358; // the letters "XCOL" as a little-endian Integer

struct TItemClassRegistry
{
    std::mutex Lock;
    std::vector<TXCollectionItemClass> Classes;
};

TItemClassRegistry& ItemClassRegistry()
{
    // Built on first call, so a class may register during static initialization of another source
    // file whatever the initialization order.
    static TItemClassRegistry registry;
    return registry;
}

std::string AdditionRejected(TXCollectionItemClass aClass, const TXCollection& collection)
{
    return "Addition of " + aClass->ClassName + " to " + collection.ClassName() + " rejected.";
}

} // namespace

bool TXCollectionItemClassInfo::InheritsFrom(const TXCollectionItemClassInfo* other) const
{
    // The walk starts at the class itself, so a class inherits from itself; a null other gives
    // false.
    for (const TXCollectionItemClassInfo* c = this; c; c = c->Parent)
        if (c == other)
            return true;
    return false;
}

void RegisterXCollectionItemClass(TXCollectionItemClass aClass)
{
    TItemClassRegistry& r = ItemClassRegistry();
    std::scoped_lock lock(r.Lock);
    // Registering the same record twice keeps one entry, so a single unregister removes it.
    if (std::find(r.Classes.begin(), r.Classes.end(), aClass) == r.Classes.end())
        r.Classes.push_back(aClass);
}

void UnregisterXCollectionItemClass(TXCollectionItemClass aClass)
{
    TItemClassRegistry& r = ItemClassRegistry();
    std::scoped_lock lock(r.Lock);
    std::erase(r.Classes, aClass);
}

TXCollectionItemClass FindXCollectionItemClass(std::string_view className)
{
    TItemClassRegistry& r = ItemClassRegistry();
    std::scoped_lock lock(r.Lock);
    // The comparison is exact, and when two records share a name the one registered earlier wins.
    for (TXCollectionItemClass c : r.Classes)
        if (c->ClassName == className)
            return c;
    return nullptr;
}

// ---- TXCollectionItem -------------------------------------------------------------------------

TXCollectionItemClass TXCollectionItem::StaticClass()
{
    static const TXCollectionItemClassInfo info{"TXCollectionItem",
                                                nullptr,
                                                [] { return std::make_unique<TXCollectionItem>(); },
                                                "",
                                                "",
                                                "",
                                                false,
                                                {}};
    return &info;
}

void TXCollectionItem::Assign(const TPersistent* source)
{
    // Copies the name and leaves the owner alone, so the target stays in its own collection. A
    // null or foreign source goes to the base class.
    if (const auto* item = dynamic_cast<const TXCollectionItem*>(source)) {
        SetName(item->GetName());
        return;
    }
    TGLInterfacedPersistent::Assign(source);
}

TPersistent* TXCollectionItem::GetOwner() const
{
    return FOwner;
}

std::int32_t TXCollectionItem::Index() const
{
    // A linear search, so the index follows each move or removal; a free item gives -1.
    return FOwner ? FOwner->IndexOf(this) : -1;
}

void TXCollectionItem::MoveUp()
{
    if (!FOwner)
        return;
    const std::int32_t index = Index();
    // Swaps the owning pointers, not the objects, so references to both items stay valid. The
    // first item stays where it is.
    if (index > 0)
        std::swap(FOwner->FList[std::size_t(index)], FOwner->FList[std::size_t(index - 1)]);
}

void TXCollectionItem::MoveDown()
{
    if (!FOwner)
        return;
    const std::int32_t index = Index();
    if (index < FOwner->Count() - 1)
        std::swap(FOwner->FList[std::size_t(index)], FOwner->FList[std::size_t(index + 1)]);
}

std::string TXCollectionItem::GetNamePath() const
{
    if (!FOwner)
        return TGLInterfacedPersistent::GetNamePath();
    // The index is looked up on each call, so the path changes when the item moves: the third item
    // of a collection whose path is "Scene.XCollection" gives "Scene.XCollection[2]".
    return FOwner->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

void TXCollectionItem::WriteToFiler(TWriter& writer) const
{
    writer.WriteInteger(0); // archive version
    writer.WriteString(GetName());
}

void TXCollectionItem::ReadFromFiler(TReader& reader)
{
    if (const std::int32_t archiveVersion = reader.ReadInteger(); archiveVersion != 0)
        throw EReadError(std::string(ClassName()) + " : unknown archive version " +
                         std::to_string(archiveVersion));
    SetName(reader.ReadString());
}

// ---- TXCollection -----------------------------------------------------------------------------

TXCollection::~TXCollection()
{
    // Goes through Clear so that items lose their owner pointer before they are destroyed.
    Clear();
}

void TXCollection::Assign(const TPersistent* source)
{
    if (!source) {
        Clear();
        return;
    }
    const auto* other = dynamic_cast<const TXCollection*>(source);
    // Items are copied between collections of exactly the same class; a base or derived collection
    // is left to the inherited Assign.
    if (!other || typeid(*other) != typeid(*this)) {
        TPersistent::Assign(source);
        return;
    }
    // Must come before Clear, which would otherwise empty the source as well.
    if (other == this)
        return;
    Clear();
    // Each copy is created from the source item's own class, so it passes the addition checks and
    // keeps its dynamic type before its contents are assigned.
    for (const auto& item : other->FList)
        CreateItem(item->ClassType()).Assign(item.get());
}

void TXCollection::Loaded()
{
    for (const auto& item : FList)
        item->Loaded();
}

std::string TXCollection::GetNamePath() const
{
    if (FOwner) {
        const std::string path = FOwner->GetNamePath();
        // An owner without a path falls through to the class name, avoiding a path that starts
        // with a dot.
        if (!path.empty())
            return path + ".XCollection";
    }
    return ClassName();
}

TXCollectionItem& TXCollection::GetItems(std::int32_t index) const
{
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return *FList[std::size_t(index)];
}

bool TXCollection::CanAdd(TXCollectionItemClass aClass) const
{
    if (!aClass->AcceptsCollection(*this))
        return false;
    // Uniqueness is tested in both directions along the inheritance chain. If B derives from a
    // unique A, a list holding B refuses A and a list holding A refuses B. If B alone is unique, A
    // and B can still coexist.
    for (const auto& item : FList) {
        const TXCollectionItemClass present = item->ClassType();
        if (aClass->UniqueItem && present->InheritsFrom(aClass))
            return false;
        if (present->UniqueItem && aClass->InheritsFrom(present))
            return false;
    }
    return true;
}

void TXCollection::CheckAdd(TXCollectionItemClass aClass) const
{
    TL_ASSERT_IN("XCollection", aClass->InheritsFrom(ItemsClass()), AdditionRejected(aClass, *this).c_str());
    TL_ASSERT_IN("XCollection", CanAdd(aClass), AdditionRejected(aClass, *this).c_str());
}

TXCollectionItem& TXCollection::CreateItem(TXCollectionItemClass aClass)
{
    // Checked before the item joins the list; afterwards a unique class would collide with its own
    // new item.
    CheckAdd(aClass);
    std::unique_ptr<TXCollectionItem> item = aClass->Create();
    item->FOwner = this;
    FList.push_back(std::move(item));
    return *FList.back();
}

std::int32_t TXCollection::Add(std::unique_ptr<TXCollectionItem> anItem)
{
    TL_ASSERT_IN("XCollection", anItem != nullptr, "");
    CheckAdd(anItem->ClassType());
    anItem->FOwner = this;
    FList.push_back(std::move(anItem));
    return Count() - 1;
}

std::int32_t TXCollection::Add(TXCollectionItem& anItem)
{
    TL_ASSERT_IN("XCollection", anItem.FOwner != nullptr,
                 "A free item is added by handing over its ownership");
    // An item already here skips the check, since a unique one would be refused because of itself.
    // Re-adding it moves it to the end: item 0 of three comes back with index 2.
    if (anItem.FOwner != this)
        CheckAdd(anItem.ClassType());
    TXCollection* previous = anItem.FOwner;
    // Ownership passes through the local pointer without recreating the object, so the caller's
    // reference stays valid.
    std::unique_ptr<TXCollectionItem> item = previous->Extract(previous->IndexOf(&anItem));
    item->FOwner = this;
    FList.push_back(std::move(item));
    return Count() - 1;
}

TXCollectionItem& TXCollection::GetOrCreate(TXCollectionItemClass anItem)
{
    TL_ASSERT_IN("XCollection", anItem->InheritsFrom(ItemsClass()), "");
    // A descendant of the requested class also counts as present, so the result may be of a more
    // derived class.
    if (TXCollectionItem* present = GetByClass(anItem))
        return *present;
    return CreateItem(anItem);
}

std::unique_ptr<TXCollectionItem> TXCollection::Extract(std::int32_t index)
{
    // The index is not checked here; callers must pass one in range. The pointer is moved out
    // before the erase, which would otherwise destroy the item, and later items shift down by one.
    std::unique_ptr<TXCollectionItem> item = std::move(FList[std::size_t(index)]);
    FList.erase(FList.begin() + index);
    item->FOwner = nullptr;
    return item;
}

void TXCollection::Delete(std::int32_t index)
{
    TL_ASSERT_IN("XCollection", index >= 0 && index < Count(), "");
    Extract(index).reset();
}

void TXCollection::Remove(const TXCollectionItem* anItem)
{
    // An item that is not in this collection is ignored.
    if (const std::int32_t index = IndexOf(anItem); index >= 0)
        Delete(index);
}

void TXCollection::Clear()
{
    // All owners are cleared before the first item is destroyed, so no item's destructor sees a
    // collection that is half emptied.
    for (auto& item : FList)
        item->FOwner = nullptr;
    FList.clear();
}

std::int32_t TXCollection::IndexOf(const TXCollectionItem* anItem) const
{
    for (std::size_t i = 0; i < FList.size(); ++i)
        if (FList[i].get() == anItem)
            return std::int32_t(i);
    return -1;
}

std::int32_t TXCollection::IndexOfClass(TXCollectionItemClass aClass) const
{
    // Matches descendants too, and gives the first match in list order.
    for (std::size_t i = 0; i < FList.size(); ++i)
        if (FList[i]->ClassType()->InheritsFrom(aClass))
            return std::int32_t(i);
    return -1;
}

TXCollectionItem* TXCollection::GetByClass(TXCollectionItemClass aClass) const
{
    const std::int32_t index = IndexOfClass(aClass);
    return index < 0 ? nullptr : FList[std::size_t(index)].get();
}

std::int32_t TXCollection::IndexOfName(std::string_view aName) const
{
    for (std::size_t i = 0; i < FList.size(); ++i)
        if (FList[i]->GetName() == aName)
            return std::int32_t(i);
    return -1;
}

void TXCollection::WriteToFiler(TWriter& writer)
{
    FArchiveVersion = 1;
    writer.WriteInteger(cXColSignature);
    writer.WriteInteger(FArchiveVersion);
    writer.WriteInteger(Count());
    std::vector<TXCollectionItemClass> classes;
    for (const auto& item : FList) {
        const TXCollectionItemClass aClass = item->ClassType();
        // A class is written by name on first use and by its position in this table afterwards:
        // items of classes A, B, A are stored with "A", "B", 0. The reader tells the two forms
        // apart by the value tag, so it must build its table in the same order.
        const auto known = std::find(classes.begin(), classes.end(), aClass);
        if (known == classes.end()) {
            writer.WriteString(aClass->ClassName);
            classes.push_back(aClass);
        } else {
            writer.WriteInteger(std::int32_t(known - classes.begin()));
        }
        item->WriteToFiler(writer);
    }
}

void TXCollection::ReadFromFiler(TReader& reader)
{
    std::int32_t header = 0;
    try {
        // The header is either a tagged integer or four untagged bytes, low byte first.
        if (IsIntegerTag(reader.NextValue())) {
            header = reader.ReadInteger();
        } else {
            std::uint8_t b[4];
            reader.Read(b, 4);
            header = std::int32_t(std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) |
                                  (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24));
        }
    } catch (const EFilerException&) {
        header = 0; // an unreadable header reads as the older form with no items
    }
    std::int32_t archiveVersion = 0;
    // Without the signature the header is itself the item count and the version is 0, so a header
    // of 3 means three items follow directly.
    std::int32_t count = header;
    if (header == cXColSignature) {
        archiveVersion = reader.ReadInteger();
        count = reader.ReadInteger();
    }
    // Thrown before the list is touched, so the current items stay.
    if (count < 0)
        throw EReadError("Invalid XCollection item count " + std::to_string(count));

    // Items are read into the emptied collection (the class checks see only the new items); on
    // failure the previous items come back.
    std::vector<std::unique_ptr<TXCollectionItem>> previous = std::move(FList);
    FList.clear();
    // Items read their own parts by the version of the stream they come from.
    const std::int32_t previousVersion = FArchiveVersion;
    // Set before any item is read, since an item can consult it through its owner while loading.
    FArchiveVersion = archiveVersion;
    try {
        std::vector<TXCollectionItemClass> classes;
        for (std::int32_t n = 0; n < count; ++n) {
            TXCollectionItemClass aClass = nullptr;
            const TValueType tag = reader.NextValue();
            if (tag == TValueType::vaString || tag == TValueType::vaLString) {
                const std::string name = reader.ReadString();
                aClass = FindXCollectionItemClass(name);
                if (!aClass)
                    throw EReadError("Class " + QuotedExcerpt(name) +
                                     " unknown. Add the relevant unit to your \"uses\".");
                classes.push_back(aClass);
            } else {
                const std::int32_t index = reader.ReadInteger();
                if (index < 0 || index >= std::int32_t(classes.size()))
                    throw EReadError("Invalid classlistIndex: " + std::to_string(index));
                aClass = classes[std::size_t(index)];
            }
            // The same conditions as CheckAdd, tested first so that an unsuitable class in the
            // archive is reported as a read error.
            if (!aClass->InheritsFrom(ItemsClass()) || !CanAdd(aClass))
                throw EReadError(AdditionRejected(aClass, *this));
            // The item is already in the list with its owner set when it reads its data; if that
            // fails, the handler below removes it with the others.
            CreateItem(aClass).ReadFromFiler(reader);
        }
    } catch (...) {
        // Drops the partly read items first. The previous ones kept their owner pointer while set
        // aside, so moving the vector back restores them fully.
        Clear();
        FList = std::move(previous);
        FArchiveVersion = previousVersion;
        throw;
    }
    // The old items are released once the whole archive has been read, with their owners cleared
    // first as in Clear.
    for (auto& item : previous)
        item->FOwner = nullptr;
    previous.clear();
}

} // namespace tl::foundation
