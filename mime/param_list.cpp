/*
 * Keeps untyped items in a singly linked list in append order and walks them with one cursor
 * stored in the list, so two walks of the same list cannot overlap.
 */
#include "mime/param_list.h"

namespace pelko {

PtrList::~PtrList() {
    Node* node = head_;
    while (node != nullptr) {
        Node* next = node->next;
        delete node;
        node = next;
    }
}

void PtrList::Append(void* item) {
    Node* node = new Node{nullptr, item};
    if (tail_ == nullptr) head_ = node;
    else tail_->next = node;
    tail_ = node;
}

void* PtrList::First() {
    if (head_ == nullptr) {
        cursor_ = nullptr;
        return nullptr;
    }
    // The cursor stays one node ahead of the item handed out, so Next() on a one-item list returns
    // null.
    cursor_ = head_->next;
    return head_->item;
}

void* PtrList::Next() {
    if (cursor_ == nullptr) return nullptr;
    void* item = cursor_->item;
    cursor_ = cursor_->next;
    return item;
}

ParamList::~ParamList() {
    // The items go before the base destructor frees the nodes.
    for (Node* node = head_; node != nullptr; node = node->next) {
        DeleteItem(node->item);
        node->item = nullptr;
    }
}

}  // namespace pelko
