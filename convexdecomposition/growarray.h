#pragma once
// GrowArray: the hull builder's growable array of plain values. Its storage comes from
// the process heap (malloc), so that a caller can take it over and free() it later;
// elements are copied bytewise, so T must be trivially copyable. count never exceeds
// array_size.

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "cd_assert.h"

namespace cd {

template <class T>
class GrowArray {
 public:
  T* element = nullptr;
  int count = 0;
  int array_size = 0;

  GrowArray() = default;
  explicit GrowArray(int s) {
    if (s != 0) reallocate(s);
  }
  ~GrowArray() { release(); }

  GrowArray(const GrowArray&) = delete;
  GrowArray& operator=(const GrowArray&) = delete;
  GrowArray(GrowArray&& other) noexcept
      : element(other.element), count(other.count), array_size(other.array_size) {
    other.element = nullptr;
    other.count = 0;
    other.array_size = 0;
  }
  GrowArray& operator=(GrowArray&& other) noexcept {
    if (this != &other) {
      release();
      std::swap(element, other.element);
      std::swap(count, other.count);
      std::swap(array_size, other.array_size);
    }
    return *this;
  }

  T& operator[](int i) {
    CD_ASSERT(i >= 0 && i < count, "i>=0 && i<count");
    return element[i];
  }
  const T& operator[](int i) const {
    CD_ASSERT(i >= 0 && i < count, "i>=0 && i<count");
    return element[i];
  }

  T& append(const T& value) {
    CD_ASSERT(count <= array_size, "count<=array_size");
    const T copy = value;  // value may live in the storage that grows
    if (count == array_size) reallocate(array_size != 0 ? array_size * 2 : 16);
    element[count] = copy;
    return element[count++];
  }

  void reallocate(int s) {
    CD_ASSERT(s > 0, "s>0");
    CD_ASSERT(s >= count, "s>=count");
    T* fresh = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(s)));
    CD_ASSERT(fresh != nullptr, "element");
    if (fresh == nullptr) throw std::bad_alloc();
    if (count > 0) std::memcpy(static_cast<void*>(fresh), element, sizeof(T) * static_cast<size_t>(count));
    std::free(element);
    element = fresh;
    array_size = s;
  }

  void release() {
    std::free(element);
    element = nullptr;
    count = 0;
    array_size = 0;
  }

  // Hands the storage to the caller, who frees it with free(); the array is left empty.
  T* takeStorage() {
    T* storage = element;
    element = nullptr;
    count = 0;
    array_size = 0;
    return storage;
  }
};

}  // namespace cd
