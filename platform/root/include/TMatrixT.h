#ifndef ROOT_TMatrixT
#define ROOT_TMatrixT

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Rtypes.h"

/// A dense matrix of `Element`, stored row by row, indexed from 0.
template <class Element>
class TMatrixT {
 public:
  TMatrixT() = default;
  /// A `nrows` × `ncols` matrix with every element zero. Negative sizes are
  /// refused with std::invalid_argument.
  TMatrixT(Int_t nrows, Int_t ncols) : fNrows(nrows), fNcols(ncols) {
    if (nrows < 0 || ncols < 0) {
      throw std::invalid_argument("TMatrixT: negative dimension");
    }
    fElements.assign(static_cast<size_t>(nrows) * static_cast<size_t>(ncols), Element());
  }
  TMatrixT(const TMatrixT&) = default;
  TMatrixT& operator=(const TMatrixT&) = default;
  /// A move leaves `other` an empty 0 x 0 matrix: dimensions left behind
  /// without their elements would pass the bounds check.
  TMatrixT(TMatrixT&& other) noexcept
      : fNrows(std::exchange(other.fNrows, 0)),
        fNcols(std::exchange(other.fNcols, 0)),
        fElements(std::move(other.fElements)) {}
  TMatrixT& operator=(TMatrixT&& other) noexcept {
    TMatrixT moved(std::move(other));  // through a temporary: self-move keeps the matrix
    fNrows = moved.fNrows;
    fNcols = moved.fNcols;
    fElements.swap(moved.fElements);
    return *this;
  }
  virtual ~TMatrixT() = default;

  Int_t GetNrows() const { return fNrows; }
  Int_t GetNcols() const { return fNcols; }
  Int_t GetNoElements() const { return fNrows * fNcols; }

  /// Element access; an index outside the matrix throws std::out_of_range.
  Element& operator()(Int_t row, Int_t col) { return fElements[Offset(row, col)]; }
  const Element& operator()(Int_t row, Int_t col) const { return fElements[Offset(row, col)]; }

  /// The elements, row by row.
  const Element* GetMatrixArray() const { return fElements.data(); }
  Element* GetMatrixArray() { return fElements.data(); }

  bool operator==(const TMatrixT& other) const {
    return fNrows == other.fNrows && fNcols == other.fNcols && fElements == other.fElements;
  }
  bool operator!=(const TMatrixT& other) const { return !(*this == other); }

 private:
  size_t Offset(Int_t row, Int_t col) const {
    if (row < 0 || row >= fNrows || col < 0 || col >= fNcols) {
      throw std::out_of_range("TMatrixT: element (" + std::to_string(row) + ", " +
                              std::to_string(col) + ") outside a " + std::to_string(fNrows) +
                              " x " + std::to_string(fNcols) + " matrix");
    }
    return static_cast<size_t>(row) * static_cast<size_t>(fNcols) + static_cast<size_t>(col);
  }

  Int_t fNrows = 0;
  Int_t fNcols = 0;
  std::vector<Element> fElements;
};

#endif
