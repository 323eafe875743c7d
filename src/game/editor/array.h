// array: the editor's growable array of plain records or pointers.
//
// Contiguous elements with a count and a capacity. The capacity grows geometrically, so a long
// run of adds costs linear time; clear releases the storage without destroying what pointers
// point to, delete_all destroys the pointed-to objects first.
// Limits: elements must be trivially copyable (records, pointers); an index outside 0..size-1
// is a programming error.
#pragma once
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "base/system.h"

template <typename T> class array {
    static_assert(std::is_trivially_copyable<T>::value, "array holds plain records and pointers");
    T *list_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;

    int reserve(int wanted) {
        if (wanted <= capacity_)
            return 0;
        int grown = capacity_ < 1 ? 1 : capacity_;
        while (grown < wanted)
            grown = grown > (1 << 29) ? wanted : grown * 2;
        T *bigger = (T *)malloc(sizeof(T) * (size_t)grown);
        if (!bigger)
            return -1;
        if (count_)
            memcpy((void *)bigger, (const void *)list_, sizeof(T) * (size_t)count_);
        free(list_);
        list_ = bigger;
        capacity_ = grown;
        return 0;
    }

public:
    array() = default;
    array(const array &other) { *this = other; }
    array &operator=(const array &other) {
        if (this != &other) {
            set_size(0);
            set_size(other.count_);
            if (count_)
                memcpy((void *)list_, (const void *)other.list_, sizeof(T) * (size_t)count_);
        }
        return *this;
    }
    ~array() { free(list_); }

    int size() const { return count_; }
    T &operator[](int index) {
        sys_assert(index >= 0 && index < count_, "array: index out of range");
        return list_[index];
    }
    const T &operator[](int index) const {
        sys_assert(index >= 0 && index < count_, "array: index out of range");
        return list_[index];
    }
    T *data() { return list_; }
    const T *data() const { return list_; }

    int add(const T &item) {
        T copy = item;   // item may live inside the list that moves
        set_size(count_ + 1);
        list_[count_ - 1] = copy;
        return count_ - 1;
    }
    void insert(int index, const T &item) {
        T copy = item;
        set_size(count_ + 1);
        memmove((void *)(list_ + index + 1), (const void *)(list_ + index),
                sizeof(T) * (size_t)(count_ - 1 - index));
        list_[index] = copy;
    }
    void remove_index(int index) {
        sys_assert(index >= 0 && index < count_, "array: index out of range");
        memmove((void *)(list_ + index), (const void *)(list_ + index + 1),
                sizeof(T) * (size_t)(count_ - index - 1));
        count_--;
    }
    // New elements past the old count are zero. 0, or -1 (unchanged) when memory runs out.
    int try_set_size(int size) {
        if (reserve(size) != 0)
            return -1;
        if (size > count_)
            memset((void *)(list_ + count_), 0, sizeof(T) * (size_t)(size - count_));
        count_ = size < 0 ? 0 : size;
        return 0;
    }
    void set_size(int size) { sys_assert(try_set_size(size) == 0, "array: out of memory"); }
    void clear() {
        free(list_);
        list_ = nullptr;
        count_ = 0;
        capacity_ = 0;
    }
    void delete_all() {
        static_assert(std::is_pointer<T>::value, "delete_all is for arrays of owned pointers");
        for (int i = 0; i < count_; i++)
            delete list_[i];
        clear();
    }
};
