// Owning pointers for the blocks and parameter blocks the virtualiser tests create.
#pragma once

#include <memory>

namespace virtualizers_test {

template <class T>
struct AlignedDeleter {
    void operator()(T* p) const { delete p; }
};
template <class T>
using Owned = std::unique_ptr<T, AlignedDeleter<T>>;

}  // namespace virtualizers_test
