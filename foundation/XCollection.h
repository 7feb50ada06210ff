#pragma once
// An owned, ordered collection of named items whose classes may be unique or refuse some
// collections, streamed under the header "XCOL" with each item's class recorded by name. Item
// classes are found again through a registry; a stream naming an unregistered class is refused.
#include "foundation/BaseClasses.h"
#include "foundation/Classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl::foundation {

class TXCollection;
class TXCollectionItem;

/// What a class reference gives: the class's name, parent, constructor and class functions.
struct TXCollectionItemClassInfo
{
    std::string ClassName;
    const TXCollectionItemClassInfo* Parent = nullptr;
    std::function<std::unique_ptr<TXCollectionItem>()> Create;
    std::string FriendlyName;
    std::string FriendlyDescription; ///< empty: the friendly name
    std::string ItemCategory;
    bool UniqueItem = false;
    std::function<bool(const TXCollection& collection)> CanAddTo; ///< empty: any collection

    [[nodiscard]] bool InheritsFrom(const TXCollectionItemClassInfo* other) const;
    [[nodiscard]] std::string GetFriendlyDescription() const
    {
        return FriendlyDescription.empty() ? FriendlyName : FriendlyDescription;
    }
    [[nodiscard]] bool AcceptsCollection(const TXCollection& collection) const
    {
        return !CanAddTo || CanAddTo(collection);
    }
};
using TXCollectionItemClass = const TXCollectionItemClassInfo*;

class TXCollectionItem : public TGLInterfacedPersistent
{
public:
    TXCollectionItem() = default;
    TXCollectionItem(const TXCollectionItem&) = delete;
    TXCollectionItem& operator=(const TXCollectionItem&) = delete;
    [[nodiscard]] const char* ClassName() const override { return ClassType()->ClassName.c_str(); }

    [[nodiscard]] static TXCollectionItemClass StaticClass();
    /// The class reference of this object; every item class returns its own.
    [[nodiscard]] virtual TXCollectionItemClass ClassType() const { return StaticClass(); }

    void Assign(const TPersistent* source) override;
    [[nodiscard]] virtual std::string GetName() const { return FName; }
    virtual void SetName(const std::string& value) { FName = value; }
    [[nodiscard]] TXCollection* Owner() const { return FOwner; }
    [[nodiscard]] TPersistent* GetOwner() const override;
    [[nodiscard]] std::int32_t Index() const;
    void MoveUp();
    void MoveDown();
    [[nodiscard]] std::string GetNamePath() const override;

    virtual void WriteToFiler(TWriter& writer) const;
    virtual void ReadFromFiler(TReader& reader);
    virtual void Loaded() {}

protected:
    std::string FName;

private:
    friend class TXCollection;
    TXCollection* FOwner = nullptr; ///< the collection holding the item, which owns it
};

class TXCollection : public TPersistent
{
public:
    explicit TXCollection(TPersistent* aOwner) : FOwner(aOwner) {}
    TXCollection(const TXCollection&) = delete;
    TXCollection& operator=(const TXCollection&) = delete;
    ~TXCollection() override;
    [[nodiscard]] const char* ClassName() const override { return "TXCollection"; }

    void Assign(const TPersistent* source) override;
    void Loaded();
    [[nodiscard]] std::string GetNamePath() const override;
    [[nodiscard]] TPersistent* GetOwner() const override { return FOwner; }
    [[nodiscard]] TPersistent* Owner() const { return FOwner; }
    void SetOwner(TPersistent* owner) { FOwner = owner; }
    [[nodiscard]] std::int32_t Count() const { return std::int32_t(FList.size()); }
    [[nodiscard]] std::int32_t ArchiveVersion() const { return FArchiveVersion; }
    /// Raises EListError for an index out of range.
    [[nodiscard]] TXCollectionItem& GetItems(std::int32_t index) const;
    [[nodiscard]] TXCollectionItem& operator[](std::int32_t index) const { return GetItems(index); }

    [[nodiscard]] virtual TXCollectionItemClass ItemsClass() const { return TXCollectionItem::StaticClass(); }
    [[nodiscard]] virtual bool CanAdd(TXCollectionItemClass aClass) const;

    /// Creates an item of aClass in this collection (asserts that the collection accepts it).
    TXCollectionItem& CreateItem(TXCollectionItemClass aClass);
    /// Takes a free item in.
    std::int32_t Add(std::unique_ptr<TXCollectionItem> anItem);
    /// Moves an item out of its present collection into this one.
    std::int32_t Add(TXCollectionItem& anItem);
    TXCollectionItem& GetOrCreate(TXCollectionItemClass anItem);
    void Delete(std::int32_t index);
    void Remove(const TXCollectionItem* anItem);
    void Clear();
    [[nodiscard]] std::int32_t IndexOf(const TXCollectionItem* anItem) const;
    [[nodiscard]] std::int32_t IndexOfClass(TXCollectionItemClass aClass) const;
    [[nodiscard]] TXCollectionItem* GetByClass(TXCollectionItemClass aClass) const;
    [[nodiscard]] std::int32_t IndexOfName(std::string_view aName) const;

    void WriteToFiler(TWriter& writer);
    /// Reads a whole collection; a damaged stream raises EReadError and leaves the items as they were.
    void ReadFromFiler(TReader& reader);

private:
    friend class TXCollectionItem;
    [[nodiscard]] std::unique_ptr<TXCollectionItem> Extract(std::int32_t index);
    void CheckAdd(TXCollectionItemClass aClass) const;

    TPersistent* FOwner; ///< not owned
    std::vector<std::unique_ptr<TXCollectionItem>> FList;
    std::int32_t FArchiveVersion = 0;
};

/// Registers an item class for reading collections back (thread-safe; classes live for the run).
void RegisterXCollectionItemClass(TXCollectionItemClass aClass);
void UnregisterXCollectionItemClass(TXCollectionItemClass aClass);
[[nodiscard]] TXCollectionItemClass FindXCollectionItemClass(std::string_view className);

} // namespace tl::foundation
