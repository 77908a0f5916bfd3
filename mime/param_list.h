// The parameter list of a MIME entity: a singly linked list of item
// pointers with an iteration cursor, and the Content-Type parameters it
// holds.
#ifndef PELKO_MIME_PARAM_LIST_H
#define PELKO_MIME_PARAM_LIST_H

#include <optional>
#include <string>

namespace pelko {

// One Content-Type parameter: a name and a value, either of which may be
// absent.  Setting either replaces it with a fresh copy.
class MimeParam {
public:
    void SetName(const std::string& name) { name_ = name; }
    void SetValue(const std::string& value) { value_ = value; }
    const std::optional<std::string>& Name() const { return name_; }
    const std::optional<std::string>& Value() const { return value_; }

private:
    std::optional<std::string> name_;
    std::optional<std::string> value_;
};

// A list of item pointers with nodes of its own.  The virtual slots, in
// order: Compare (an operation on two items that no caller uses), DeleteItem,
// and the destructor.  The base destructor frees the nodes only; a derived
// list that owns its items deletes them in its own destructor.
class PtrList {
public:
    PtrList() = default;
    PtrList(const PtrList&) = delete;
    PtrList& operator=(const PtrList&) = delete;

    virtual int Compare(void* a, void* b) = 0;
    virtual void DeleteItem(void* item) = 0;
    virtual ~PtrList();

    // A new node at the tail.
    void Append(void* item);
    // The first item (null when empty); the cursor moves to the second node.
    void* First();
    // The cursor's item, advancing the cursor; null at the end.
    void* Next();

protected:
    struct Node {
        Node* next;
        void* item;
    };
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    Node* cursor_ = nullptr;
};

// The owned MimeParam items of an entity, in the order written.
class ParamList : public PtrList {
public:
    ~ParamList() override;
    int Compare(void*, void*) override { return 0; }
    void DeleteItem(void* item) override { delete static_cast<MimeParam*>(item); }

    void Append(MimeParam* param) { PtrList::Append(param); }
    MimeParam* First() { return static_cast<MimeParam*>(PtrList::First()); }
    MimeParam* Next() { return static_cast<MimeParam*>(PtrList::Next()); }
};

}  // namespace pelko

#endif
