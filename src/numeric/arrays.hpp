// Index-range containers: vectors, matrices and three-dimensional arrays whose index ranges
// the caller chooses (tables of the run are indexed from 1, DyeCode from 0), and tables of
// fixed-capacity strings.
//
// A matrix is a vector of rows and every row is itself an IndexVector with the matrix's column
// range, so a row can be handed to any routine that takes a vector (rMedian(Intensity[a][c], n)).
// The allocators (dvector, imatrix, darray, cmatrix, ...) report exhaustion of memory through
// ErrorMessage with the message of their family; elements start value-initialised (0), though
// no phase relies on it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "numeric/fatal.hpp"
#include "numeric/table_memory.hpp"

namespace virelda {

namespace detail {

// The elements of an IndexVector: value-initialised elements in table memory. Elements of a
// trivial type (numbers) that the memory already holds as zero bytes are not written again, so
// a large table's pages are first touched where it is filled.
template <class T>
class TableStorage {
public:
    TableStorage() = default;
    explicit TableStorage(std::size_t n) {
        if (n == 0) return;
        // As a standard vector: no more elements than a difference of pointers can count.
        if (n > static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(T)) throw std::length_error("table too large");
        bool zeroed = false;
        T* p = static_cast<T*>(tableAllocate(n * sizeof(T), zeroed));
        if constexpr (std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>) {
            if (!zeroed) std::uninitialized_value_construct_n(p, n);
        } else {
            try {
                std::uninitialized_value_construct_n(p, n);
            } catch (...) {
                tableDeallocate(p, n * sizeof(T));
                throw;
            }
        }
        data_ = p;
        size_ = n;
    }
    TableStorage(const TableStorage& other) {
        if (other.size_ == 0) return;
        T* p = static_cast<T*>(tableAllocate(other.size_ * sizeof(T)));
        try {
            std::uninitialized_copy_n(other.data_, other.size_, p);
        } catch (...) {
            tableDeallocate(p, other.size_ * sizeof(T));
            throw;
        }
        data_ = p;
        size_ = other.size_;
    }
    TableStorage(TableStorage&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    TableStorage& operator=(TableStorage other) noexcept {
        swap(other);
        return *this;
    }
    ~TableStorage() {
        if (data_ == nullptr) return;
        std::destroy_n(data_, size_);
        tableDeallocate(data_, size_ * sizeof(T));
    }
    void swap(TableStorage& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    T& operator[](std::size_t i) {
        check(i);
        return data_[i];
    }
    const T& operator[](std::size_t i) const {
        check(i);
        return data_[i];
    }
    std::size_t size() const { return size_; }
    std::span<T> span() { return {data_, size_}; }
    std::span<const T> span() const { return {data_, size_}; }

private:
    // Where the standard library checks its own indices (the test builds), these are checked too.
    void check([[maybe_unused]] std::size_t i) const {
#if defined(_GLIBCXX_ASSERTIONS)
        if (i >= size_) tableIndexOutOfRange(i, size_);
#endif
    }

    T* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace detail

template <class T>
class IndexVector {
public:
    IndexVector() = default;
    IndexVector(long first, long last)
        : first_(first), data_(last >= first ? static_cast<std::size_t>(last - first) + 1 : 0) {}

    T& operator[](long i) { return data_[static_cast<std::size_t>(i - first_)]; }
    const T& operator[](long i) const { return data_[static_cast<std::size_t>(i - first_)]; }

    long first() const { return first_; }
    long last() const { return first_ + static_cast<long>(data_.size()) - 1; }
    std::size_t size() const { return data_.size(); }
    bool empty() const { return data_.size() == 0; }

    // Elements first()..last() as one contiguous block (element first() at position 0).
    std::span<T> span() { return data_.span(); }
    std::span<const T> span() const { return data_.span(); }
    // Elements i..i+n-1 as a contiguous block.
    std::span<T> span(long i, std::size_t n) { return data_.span().subspan(static_cast<std::size_t>(i - first_), n); }
    std::span<const T> span(long i, std::size_t n) const { return data_.span().subspan(static_cast<std::size_t>(i - first_), n); }

    void release() { Storage().swap(data_); }

private:
    using Storage = detail::TableStorage<T>;
    long first_ = 0;
    Storage data_;
};

template <class T>
class IndexMatrix {
public:
    IndexMatrix() = default;
    IndexMatrix(long rowFirst, long rowLast, long colFirst, long colLast) : rows_(rowFirst, rowLast) {
        for (long i = rowFirst; i <= rowLast; ++i) rows_[i] = IndexVector<T>(colFirst, colLast);
    }

    IndexVector<T>& operator[](long i) { return rows_[i]; }
    const IndexVector<T>& operator[](long i) const { return rows_[i]; }
    long first() const { return rows_.first(); }
    long last() const { return rows_.last(); }
    std::size_t rows() const { return rows_.size(); }
    void release() { rows_.release(); }

private:
    IndexVector<IndexVector<T>> rows_;
};

template <class T>
class IndexArray3 {
public:
    IndexArray3() = default;
    IndexArray3(long f1, long l1, long f2, long l2, long f3, long l3) : planes_(f1, l1) {
        for (long i = f1; i <= l1; ++i) planes_[i] = IndexMatrix<T>(f2, l2, f3, l3);
    }

    IndexMatrix<T>& operator[](long i) { return planes_[i]; }
    const IndexMatrix<T>& operator[](long i) const { return planes_[i]; }
    long first() const { return planes_.first(); }
    long last() const { return planes_.last(); }
    void release() { planes_.release(); }

private:
    IndexVector<IndexMatrix<T>> planes_;
};

// A list of strings of at most `capacity` characters, indexed from first to last. A string
// stored with set() is cut to the capacity exactly as a fixed buffer of capacity + 1
// characters (terminator included) would hold it; memory grows with what is stored.
class CharMatrix {
public:
    CharMatrix() = default;
    CharMatrix(long first, long last, std::size_t capacity) : capacity_(capacity), rows_(first, last) {}

    const std::string& operator[](long i) const { return rows_[i]; }
    void set(long i, std::string_view text) {
        rows_[i].assign(text.substr(0, std::min(text.size(), capacity_)));
    }
    std::size_t capacity() const { return capacity_; }
    long first() const { return rows_.first(); }
    long last() const { return rows_.last(); }
    void release() { rows_.release(); }

private:
    std::size_t capacity_ = 0;
    IndexVector<std::string> rows_;
};

// A table of fixed-capacity strings with two indices: [i] is a CharMatrix.
class CharArray {
public:
    CharArray() = default;
    CharArray(long f1, long l1, long f2, long l2, std::size_t capacity) : planes_(f1, l1) {
        for (long i = f1; i <= l1; ++i) planes_[i] = CharMatrix(f2, l2, capacity);
    }
    CharMatrix& operator[](long i) { return planes_[i]; }
    const CharMatrix& operator[](long i) const { return planes_[i]; }
    void release() { planes_.release(); }

private:
    IndexVector<CharMatrix> planes_;
};

using DVector = IndexVector<double>;
using IVector = IndexVector<int>;
using DMatrix = IndexMatrix<double>;
using IMatrix = IndexMatrix<int>;
using DArray = IndexArray3<double>;

namespace detail {
// Runs an allocation; exhaustion of memory (or a size beyond what can be addressed) becomes
// the fatal error `message`.
template <class F>
auto allocateOr(const char* message, F&& make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        ErrorMessage(message);
    } catch (const std::length_error&) {
        ErrorMessage(message);
    }
}
}  // namespace detail

inline DVector dvector(long nl, long nh) {
    return detail::allocateOr("allocation failure in dvector()", [&] { return DVector(nl, nh); });
}
inline IVector ivector(long nl, long nh) {
    return detail::allocateOr("allocation failure in ivector()", [&] { return IVector(nl, nh); });
}

namespace detail {
// Bytes of a table of `rows` rows of `cols` elements in a block: its row list and its rows.
template <class T>
std::size_t matrixBytes(std::size_t rows, std::size_t cols) {
    return blockSum(blockPiece(rows, sizeof(IndexVector<T>)), blockTimes(rows, blockPiece(cols, sizeof(T))));
}
}  // namespace detail

template <class T>
IndexMatrix<T> matrixOr(const char* msg1, const char* msg2, long nrl, long nrh, long ncl, long nch) {
    detail::TableBlockScope block(detail::matrixBytes<T>(detail::extent(nrl, nrh), detail::extent(ncl, nch)));
    IndexMatrix<T> m;
    m = detail::allocateOr(msg1, [&] { return IndexMatrix<T>(nrl, nrh, 0, -1); });
    for (long i = nrl; i <= nrh; ++i)
        m[i] = detail::allocateOr(msg2, [&] { return IndexVector<T>(ncl, nch); });
    return m;
}

inline DMatrix dmatrix(long nrl, long nrh, long ncl, long nch) {
    return matrixOr<double>("allocation failure 1 in dmatrix()", "allocation failure 2 in dmatrix()",
                            nrl, nrh, ncl, nch);
}
inline IMatrix imatrix(long nrl, long nrh, long ncl, long nch) {
    return matrixOr<int>("allocation failure 1 in imatrix()", "allocation failure 2 in imatrix()",
                         nrl, nrh, ncl, nch);
}
inline DArray darray(long f1, long l1, long f2, long l2, long f3, long l3) {
    const std::size_t planes = detail::extent(f1, l1);
    const std::size_t plane = detail::matrixBytes<double>(detail::extent(f2, l2), detail::extent(f3, l3));
    detail::TableBlockScope block(detail::blockSum(detail::blockPiece(planes, sizeof(DMatrix)), detail::blockTimes(planes, plane)));
    DArray t = detail::allocateOr("allocation failure in darray()", [&] { return DArray(f1, l1, 0, -1, 0, -1); });
    // Every plane's list of rows first, then the rows: the lists, written here, then lie side by
    // side at the start of the block, and the rows' pages are first touched by whoever fills
    // them (a list between every plane's rows would bring each of their pages in here).
    for (long i = f1; i <= l1; ++i)
        t[i] = detail::allocateOr("allocation failure 1 in dmatrix()", [&] { return DMatrix(f2, l2, 0, -1); });
    for (long i = f1; i <= l1; ++i)
        for (long r = f2; r <= l2; ++r)
            t[i][r] = detail::allocateOr("allocation failure 2 in dmatrix()", [&] { return DVector(f3, l3); });
    return t;
}
// Strings of up to `width` characters (a character matrix with columns 0..width).
inline CharMatrix cmatrix(long nrl, long nrh, long width) {
    return detail::allocateOr("allocation failure 1 in cmatrix()",
                              [&] { return CharMatrix(nrl, nrh, static_cast<std::size_t>(width)); });
}
// A table of strings with two indices: the block of matrix handles first, then each matrix in
// turn through cmatrix (so a failing matrix reports cmatrix's own message).
inline CharArray carray(long f1, long l1, long f2, long l2, long width) {
    CharArray t = detail::allocateOr("allocation failure in carray()",
                                     [&] { return CharArray(f1, l1, 0, -1, static_cast<std::size_t>(width)); });
    for (long i = f1; i <= l1; ++i) t[i] = cmatrix(f2, l2, width);
    return t;
}

// Release operations: give the table's memory back; the handle is empty afterwards.
inline void free_dvector(DVector& v) { v.release(); }
inline void free_ivector(IVector& v) { v.release(); }
inline void free_dmatrix(DMatrix& m) { m.release(); }
inline void free_imatrix(IMatrix& m) { m.release(); }
inline void free_darray(DArray& t) { t.release(); }
inline void free_cmatrix(CharMatrix& m) { m.release(); }

}  // namespace virelda
