/*
 * Implements CEF binary blobs, single values, lists, dictionaries and process messages as
 * in-process objects, together with the static Create factories for them. A ValueImpl is a tagged
 * union: every setter goes through Reset, which clears all fields before the new kind is stored.
 * Lists and dictionaries keep their entries as ValueImpl objects. An owned flag marks anything
 * already held by a container, and storing such an object makes a deep copy instead of sharing it.
 * Read-only marking spreads down through nested containers, after which mutators return false. The
 * static_cast helpers require that every value passed in was made by these factories.
 */
#include "src/common/values_impl.h"

#include <cstring>
#include <map>
#include <vector>

namespace cefengine {
namespace {

// Declared ahead because class bodies call AsValue, AsList and AsDict before their definitions.
class ValueImpl;
class ListImpl;
class DictImpl;
class BinaryImpl;

ValueImpl* AsValue(CefRefPtr<CefValue> v);
ListImpl* AsList(CefRefPtr<CefListValue> v);
DictImpl* AsDict(CefRefPtr<CefDictionaryValue> v);

// Holds its own copy of the bytes. Null data gives an empty blob whatever the size, and the blob
// is never reported as owned.
class BinaryImpl : public CefBinaryValue {
public:
    BinaryImpl(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + (data ? size : 0))
    {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return false; }
    bool IsSame(CefRefPtr<CefBinaryValue> that) override { return that.get() == this; }
    // Compares bytes, not identity. The cast requires |that| to be a BinaryImpl.
    bool IsEqual(CefRefPtr<CefBinaryValue> that) override
    {
        if (!that)
            return false;
        BinaryImpl* o = static_cast<BinaryImpl*>(that.get());
        return o->data_ == data_;
    }
    CefRefPtr<CefBinaryValue> Copy() override { return new BinaryImpl(data_.data(), data_.size()); }
    size_t GetSize() override { return data_.size(); }
    // Copies at most buffer_size bytes from offset and returns the count. Example: with 10 bytes,
    // offset 8 and buffer 5, two bytes are copied. A null buffer or an offset at or past the end
    // gives 0.
    size_t GetData(void* buffer, size_t buffer_size, size_t offset) override
    {
        if (!buffer || offset >= data_.size())
            return 0;
        size_t n = std::min(buffer_size, data_.size() - offset);
        std::memcpy(buffer, data_.data() + offset, n);
        return n;
    }

private:
    std::vector<uint8_t> data_;
    IMPLEMENT_REFCOUNTING(BinaryImpl);
};

// type_ decides which field is meaningful. The getters convert only in a few cases: a bool reads
// as 1 or 0 through GetInt, and an int widens through GetDouble. Every other mismatch gives zero,
// empty or null. For example, a true bool gives GetDouble 0.
class ValueImpl : public CefValue {
public:
    ValueImpl() {}
    bool IsValid() override { return true; }
    bool IsOwned() override { return owned_; }
    bool IsReadOnly() override { return read_only_; }
    bool IsSame(CefRefPtr<CefValue> that) override { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefValue> that) override;
    CefRefPtr<CefValue> Copy() override;

    CefValueType GetType() override { return type_; }
    bool GetBool() override { return type_ == VTYPE_BOOL && b_; }
    int GetInt() override
    {
        if (type_ == VTYPE_INT)
            return i_;
        if (type_ == VTYPE_BOOL)
            return b_ ? 1 : 0;
        return 0;
    }
    double GetDouble() override
    {
        if (type_ == VTYPE_DOUBLE)
            return d_;
        if (type_ == VTYPE_INT)
            return i_;
        return 0;
    }
    CefString GetString() override { return type_ == VTYPE_STRING ? s_ : CefString(); }
    CefRefPtr<CefBinaryValue> GetBinary() override { return type_ == VTYPE_BINARY ? bin_ : nullptr; }
    CefRefPtr<CefDictionaryValue> GetDictionary() override { return type_ == VTYPE_DICTIONARY ? dict_ : nullptr; }
    CefRefPtr<CefListValue> GetList() override { return type_ == VTYPE_LIST ? list_ : nullptr; }

    bool SetNull() override { return Reset(VTYPE_NULL); }
    bool SetBool(bool v) override
    {
        if (!Reset(VTYPE_BOOL))
            return false;
        b_ = v;
        return true;
    }
    bool SetInt(int v) override
    {
        if (!Reset(VTYPE_INT))
            return false;
        i_ = v;
        return true;
    }
    bool SetDouble(double v) override
    {
        if (!Reset(VTYPE_DOUBLE))
            return false;
        d_ = v;
        return true;
    }
    bool SetString(const CefString& v) override
    {
        if (!Reset(VTYPE_STRING))
            return false;
        s_ = v;
        return true;
    }
    // A null binary is rejected before Reset, so a failing call leaves the old contents untouched.
    bool SetBinary(CefRefPtr<CefBinaryValue> v) override
    {
        if (!v || !Reset(VTYPE_BINARY))
            return false;
        bin_ = v;
        return true;
    }
    bool SetDictionary(CefRefPtr<CefDictionaryValue> v) override;
    bool SetList(CefRefPtr<CefListValue> v) override;

    // Set by the container that stores this value. No code path clears the flag, and copies start
    // unowned.
    void MarkOwned() { owned_ = true; }
    void MarkReadOnly();

private:
    // Every setter passes through here. A read-only value refuses the change and keeps its
    // contents. Otherwise every field is cleared, which also releases any previously held binary,
    // dictionary or list.
    bool Reset(CefValueType t)
    {
        if (read_only_)
            return false;
        type_ = t;
        b_ = false;
        i_ = 0;
        d_ = 0;
        s_.clear();
        bin_ = nullptr;
        dict_ = nullptr;
        list_ = nullptr;
        return true;
    }

    CefValueType type_ = VTYPE_NULL;
    bool b_ = false;
    int i_ = 0;
    double d_ = 0;
    CefString s_;
    CefRefPtr<CefBinaryValue> bin_;
    CefRefPtr<CefDictionaryValue> dict_;
    CefRefPtr<CefListValue> list_;
    bool owned_ = false;
    bool read_only_ = false;
    IMPLEMENT_REFCOUNTING(ValueImpl);
};

// Every slot in items_ holds a non-null ValueImpl, because growth fills gaps with owned nulls and
// SetValue rejects null.
class ListImpl : public CefListValue {
public:
    bool IsValid() override { return true; }
    bool IsOwned() override { return owned_; }
    bool IsReadOnly() override { return read_only_; }
    bool IsSame(CefRefPtr<CefListValue> that) override { return that.get() == this; }
    // The comparison is deep and element-wise through ValueImpl::IsEqual. The cast requires |that|
    // to be a ListImpl.
    bool IsEqual(CefRefPtr<CefListValue> that) override
    {
        if (!that)
            return false;
        ListImpl* o = AsList(that);
        if (o->items_.size() != items_.size())
            return false;
        for (size_t i = 0; i < items_.size(); ++i) {
            if (!items_[i]->IsEqual(o->items_[i].get()))
                return false;
        }
        return true;
    }
    // The copy is deep, unowned and writable, even when this list is read-only.
    CefRefPtr<CefListValue> Copy() override
    {
        CefRefPtr<ListImpl> out = new ListImpl();
        for (auto& v : items_)
            out->items_.push_back(AsValue(v->Copy()));
        return out.get();
    }
    // Example: on a list of size 2, SetSize(4) appends two nulls and SetSize(1) drops index 1.
    bool SetSize(size_t size) override
    {
        if (read_only_)
            return false;
        while (items_.size() < size)
            items_.push_back(NewOwned());
        items_.resize(size);
        return true;
    }
    size_t GetSize() override { return items_.size(); }
    bool Clear() override
    {
        if (read_only_)
            return false;
        items_.clear();
        return true;
    }
    bool Remove(size_t index) override
    {
        if (read_only_ || index >= items_.size())
            return false;
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
        return true;
    }
    CefValueType GetType(size_t index) override
    {
        return index < items_.size() ? items_[index]->GetType() : VTYPE_INVALID;
    }
    CefRefPtr<CefValue> GetValue(size_t index) override
    {
        return index < items_.size() ? items_[index].get() : nullptr;
    }
    bool GetBool(size_t i) override { return i < items_.size() && items_[i]->GetBool(); }
    int GetInt(size_t i) override { return i < items_.size() ? items_[i]->GetInt() : 0; }
    double GetDouble(size_t i) override { return i < items_.size() ? items_[i]->GetDouble() : 0; }
    CefString GetString(size_t i) override { return i < items_.size() ? items_[i]->GetString() : CefString(); }
    CefRefPtr<CefBinaryValue> GetBinary(size_t i) override
    {
        return i < items_.size() ? items_[i]->GetBinary() : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary(size_t i) override
    {
        return i < items_.size() ? items_[i]->GetDictionary() : nullptr;
    }
    CefRefPtr<CefListValue> GetList(size_t i) override { return i < items_.size() ? items_[i]->GetList() : nullptr; }
    // A value already inside a container is deep-copied. Otherwise the caller's own object becomes
    // the entry, so later edits through the caller's reference show in the list. Example:
    // SetValue(5, x) on an empty list gives size 6, with nulls at indexes 0 to 4.
    bool SetValue(size_t index, CefRefPtr<CefValue> value) override
    {
        if (!value || read_only_)
            return false;
        ValueImpl* v = AsValue(value);
        CefRefPtr<ValueImpl> stored = v->IsOwned() ? AsValue(v->Copy()) : v;
        stored->MarkOwned();
        if (!Grow(index))
            return false;
        items_[index] = stored;
        return true;
    }
    // Failing arguments, such as a null binary below, short-circuit before Slot, so the list is
    // left unchanged.
    bool SetNull(size_t i) override { return Slot(i) && items_[i]->SetNull(); }
    bool SetBool(size_t i, bool v) override { return Slot(i) && items_[i]->SetBool(v); }
    bool SetInt(size_t i, int v) override { return Slot(i) && items_[i]->SetInt(v); }
    bool SetDouble(size_t i, double v) override { return Slot(i) && items_[i]->SetDouble(v); }
    bool SetString(size_t i, const CefString& v) override { return Slot(i) && items_[i]->SetString(v); }
    bool SetBinary(size_t i, CefRefPtr<CefBinaryValue> v) override { return v && Slot(i) && items_[i]->SetBinary(v); }
    bool SetDictionary(size_t i, CefRefPtr<CefDictionaryValue> v) override
    {
        return v && Slot(i) && items_[i]->SetDictionary(v);
    }
    bool SetList(size_t i, CefRefPtr<CefListValue> v) override
    {
        // A list cannot hold itself.
        return v && v.get() != this && Slot(i) && items_[i]->SetList(v);
    }

    void MarkOwned() { owned_ = true; }
    // Marks the list, then each item, and through each item any nested dictionary or list.
    void MarkReadOnly()
    {
        read_only_ = true;
        for (auto& v : items_)
            v->MarkReadOnly();
    }

private:
    // A new null value, already marked owned because it goes straight into items_.
    static CefRefPtr<ValueImpl> NewOwned()
    {
        CefRefPtr<ValueImpl> v = new ValueImpl();
        v->MarkOwned();
        return v;
    }
    // Pads with nulls up to and including |index|. Example: a size-2 list grown for index 4 gains
    // three entries.
    bool Grow(size_t index)
    {
        if (read_only_)
            return false;
        while (items_.size() <= index)
            items_.push_back(NewOwned());
        return true;
    }
    // A fresh value at |index| (so that values handed out earlier keep theirs).
    bool Slot(size_t index)
    {
        if (!Grow(index))
            return false;
        items_[index] = NewOwned();
        return true;
    }

    std::vector<CefRefPtr<ValueImpl>> items_;
    bool owned_ = false;
    bool read_only_ = false;
    IMPLEMENT_REFCOUNTING(ListImpl);
};

// Entries live in a std::map, so GetKeys lists them in ascending key order and setting an existing
// key replaces its entry.
class DictImpl : public CefDictionaryValue {
public:
    bool IsValid() override { return true; }
    bool IsOwned() override { return owned_; }
    bool IsReadOnly() override { return read_only_; }
    bool IsSame(CefRefPtr<CefDictionaryValue> that) override { return that.get() == this; }
    bool IsEqual(CefRefPtr<CefDictionaryValue> that) override
    {
        if (!that)
            return false;
        DictImpl* o = AsDict(that);
        if (o->items_.size() != items_.size())
            return false;
        for (auto& kv : items_) {
            auto it = o->items_.find(kv.first);
            if (it == o->items_.end() || !kv.second->IsEqual(it->second.get()))
                return false;
        }
        return true;
    }
    // With the flag set, only direct children that are empty lists or dictionaries are skipped;
    // for example {a:[], b:1} copies as {b:1}. Nested containers are copied by ValueImpl::Copy
    // with the flag off.
    CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children) override
    {
        CefRefPtr<DictImpl> out = new DictImpl();
        for (auto& kv : items_) {
            if (exclude_empty_children) {
                if (kv.second->GetType() == VTYPE_LIST && kv.second->GetList()->GetSize() == 0)
                    continue;
                if (kv.second->GetType() == VTYPE_DICTIONARY && kv.second->GetDictionary()->GetSize() == 0)
                    continue;
            }
            out->items_[kv.first] = AsValue(kv.second->Copy());
        }
        return out.get();
    }
    size_t GetSize() override { return items_.size(); }
    bool Clear() override
    {
        if (read_only_)
            return false;
        items_.clear();
        return true;
    }
    bool HasKey(const CefString& key) override { return items_.count(key) != 0; }
    // Appends to |keys| without clearing it first.
    bool GetKeys(KeyList& keys) override
    {
        for (auto& kv : items_)
            keys.push_back(kv.first);
        return true;
    }
    // Returns false for a read-only dictionary or a missing key.
    bool Remove(const CefString& key) override { return !read_only_ && items_.erase(key) != 0; }
    CefValueType GetType(const CefString& key) override
    {
        auto it = items_.find(key);
        return it == items_.end() ? VTYPE_INVALID : it->second->GetType();
    }
    CefRefPtr<CefValue> GetValue(const CefString& key) override
    {
        auto it = items_.find(key);
        return it == items_.end() ? nullptr : it->second.get();
    }
    bool GetBool(const CefString& k) override
    {
        auto v = GetValue(k);
        return v && v->GetBool();
    }
    int GetInt(const CefString& k) override
    {
        auto v = GetValue(k);
        return v ? v->GetInt() : 0;
    }
    double GetDouble(const CefString& k) override
    {
        auto v = GetValue(k);
        return v ? v->GetDouble() : 0;
    }
    CefString GetString(const CefString& k) override
    {
        auto v = GetValue(k);
        return v ? v->GetString() : CefString();
    }
    CefRefPtr<CefBinaryValue> GetBinary(const CefString& k) override
    {
        auto v = GetValue(k);
        return v ? v->GetBinary() : nullptr;
    }
    CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& k) override
    {
        auto v = GetValue(k);
        return v ? v->GetDictionary() : nullptr;
    }
    CefRefPtr<CefListValue> GetList(const CefString& k) override
    {
        auto v = GetValue(k);
        return v ? v->GetList() : nullptr;
    }
    // Uses the same ownership rule as ListImpl::SetValue. A replaced entry is dropped from the map
    // but lives on while other references hold it.
    bool SetValue(const CefString& key, CefRefPtr<CefValue> value) override
    {
        if (!value || read_only_)
            return false;
        ValueImpl* v = AsValue(value);
        CefRefPtr<ValueImpl> stored = v->IsOwned() ? AsValue(v->Copy()) : v;
        stored->MarkOwned();
        items_[key] = stored;
        return true;
    }
    bool SetNull(const CefString& k) override { return Slot(k) && items_[k]->SetNull(); }
    bool SetBool(const CefString& k, bool v) override { return Slot(k) && items_[k]->SetBool(v); }
    bool SetInt(const CefString& k, int v) override { return Slot(k) && items_[k]->SetInt(v); }
    bool SetDouble(const CefString& k, double v) override { return Slot(k) && items_[k]->SetDouble(v); }
    bool SetString(const CefString& k, const CefString& v) override { return Slot(k) && items_[k]->SetString(v); }
    bool SetBinary(const CefString& k, CefRefPtr<CefBinaryValue> v) override
    {
        return v && Slot(k) && items_[k]->SetBinary(v);
    }
    bool SetDictionary(const CefString& k, CefRefPtr<CefDictionaryValue> v) override
    {
        return v && v.get() != this && Slot(k) && items_[k]->SetDictionary(v);
    }
    bool SetList(const CefString& k, CefRefPtr<CefListValue> v) override
    {
        return v && Slot(k) && items_[k]->SetList(v);
    }

    void MarkOwned() { owned_ = true; }
    void MarkReadOnly()
    {
        read_only_ = true;
        for (auto& kv : items_)
            kv.second->MarkReadOnly();
    }

private:
    // Replaces any existing entry with a new owned null, so a value handed out earlier by GetValue
    // keeps its old contents.
    bool Slot(const CefString& key)
    {
        if (read_only_)
            return false;
        CefRefPtr<ValueImpl> v = new ValueImpl();
        v->MarkOwned();
        items_[key] = v;
        return true;
    }

    std::map<CefString, CefRefPtr<ValueImpl>> items_;
    bool owned_ = false;
    bool read_only_ = false;
    IMPLEMENT_REFCOUNTING(DictImpl);
};

ValueImpl* AsValue(CefRefPtr<CefValue> v)
{
    return static_cast<ValueImpl*>(v.get());
}
ListImpl* AsList(CefRefPtr<CefListValue> v)
{
    return static_cast<ListImpl*>(v.get());
}
DictImpl* AsDict(CefRefPtr<CefDictionaryValue> v)
{
    return static_cast<DictImpl*>(v.get());
}

// Types must match first. Binary, dictionary and list values hold non-null fields, because their
// setters reject null. Containers compare deeply, and doubles compare with ==.
bool ValueImpl::IsEqual(CefRefPtr<CefValue> that)
{
    if (!that || that->GetType() != type_)
        return false;
    switch (type_) {
        case VTYPE_INVALID:
        case VTYPE_NULL: return true;
        case VTYPE_BOOL: return that->GetBool() == b_;
        case VTYPE_INT: return that->GetInt() == i_;
        case VTYPE_DOUBLE: return that->GetDouble() == d_;
        case VTYPE_STRING: return that->GetString() == s_;
        case VTYPE_BINARY: return bin_->IsEqual(that->GetBinary());
        case VTYPE_DICTIONARY: return dict_->IsEqual(that->GetDictionary());
        case VTYPE_LIST: return list_->IsEqual(that->GetList());
    }
    return false;
}

// Makes a deep copy. Nested containers are marked owned because the copy holds them, while the
// copy itself starts unowned and writable.
CefRefPtr<CefValue> ValueImpl::Copy()
{
    CefRefPtr<ValueImpl> out = new ValueImpl();
    out->type_ = type_;
    out->b_ = b_;
    out->i_ = i_;
    out->d_ = d_;
    out->s_ = s_;
    if (bin_)
        out->bin_ = bin_->Copy();
    if (dict_)
        out->dict_ = dict_->Copy(false);
    if (list_)
        out->list_ = list_->Copy();
    if (out->dict_)
        AsDict(out->dict_)->MarkOwned();
    if (out->list_)
        AsList(out->list_)->MarkOwned();
    return out.get();
}

// An unowned dictionary is adopted by reference. Marking it owned makes a later attempt to store
// it elsewhere copy it.
bool ValueImpl::SetDictionary(CefRefPtr<CefDictionaryValue> v)
{
    if (!v || !Reset(VTYPE_DICTIONARY))
        return false;
    // A dictionary already inside another container is copied.
    dict_ = v->IsOwned() ? v->Copy(false) : v;
    AsDict(dict_)->MarkOwned();
    return true;
}

bool ValueImpl::SetList(CefRefPtr<CefListValue> v)
{
    if (!v || !Reset(VTYPE_LIST))
        return false;
    // Uses the same adopt-or-copy rule as SetDictionary.
    list_ = v->IsOwned() ? v->Copy() : v;
    AsList(list_)->MarkOwned();
    return true;
}

// Spreads through the held dictionary or list, which in turn mark their entries.
void ValueImpl::MarkReadOnly()
{
    read_only_ = true;
    if (dict_)
        AsDict(dict_)->MarkReadOnly();
    if (list_)
        AsList(list_)->MarkReadOnly();
}

// GetArgumentList returns the same list object each time. Copy deep-copies it into a writable
// message.
class ProcessMessageImpl : public CefProcessMessage {
public:
    ProcessMessageImpl(const CefString& name, CefRefPtr<CefListValue> args, bool read_only)
        : name_(name), args_(args), read_only_(read_only)
    {}
    bool IsValid() override { return true; }
    bool IsReadOnly() override { return read_only_; }
    CefRefPtr<CefProcessMessage> Copy() override { return new ProcessMessageImpl(name_, args_->Copy(), false); }
    CefString GetName() override { return name_; }
    CefRefPtr<CefListValue> GetArgumentList() override { return args_; }

private:
    CefString name_;
    CefRefPtr<CefListValue> args_;
    bool read_only_;
    IMPLEMENT_REFCOUNTING(ProcessMessageImpl);
};

}  // namespace

// A null list is ignored. Otherwise the whole tree below it becomes read-only.
void SetListReadOnly(CefRefPtr<CefListValue> list)
{
    if (list)
        AsList(list)->MarkReadOnly();
}

// A null argument list becomes an empty one. With read_only set, the caller's |args| is marked
// read-only in place before it is wrapped, so the caller's own reference to that list is read-only
// as well.
CefRefPtr<CefProcessMessage> MakeProcessMessage(const CefString& name, CefRefPtr<CefListValue> args, bool read_only)
{
    if (!args)
        args = CefListValue::Create();
    if (read_only)
        SetListReadOnly(args);
    return new ProcessMessageImpl(name, args, read_only);
}

}  // namespace cefengine

CefRefPtr<CefValue> CefValue::Create()
{
    return new cefengine::ValueImpl();
}

// Null data with a nonzero size gives null. Null data with size 0 gives an empty blob.
CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, size_t size)
{
    if (!data && size)
        return nullptr;
    return new cefengine::BinaryImpl(data, size);
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create()
{
    return new cefengine::DictImpl();
}

CefRefPtr<CefListValue> CefListValue::Create()
{
    return new cefengine::ListImpl();
}

// The new message carries an empty, writable argument list.
CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name)
{
    return cefengine::MakeProcessMessage(name, CefListValue::Create(), false);
}
