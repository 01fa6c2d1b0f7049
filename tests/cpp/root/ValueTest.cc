// TMatrixD and TVector3: plain values.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "TMatrixD.h"
#include "TVector3.h"

namespace {

// Checks that matrices and vectors behave as plain values: sizes and zero filling on construction,
// independent copies, bounds checks on access, and the state left after a move. The tests rely on
// exact comparison of doubles, which holds because values are only stored and read back.
TEST(TMatrixD, HasItsDimensionsAndStartsAtZero) {
  const TMatrixD matrix(5, 1);
  EXPECT_EQ(matrix.GetNrows(), 5);
  EXPECT_EQ(matrix.GetNcols(), 1);
  EXPECT_EQ(matrix.GetNoElements(), 5);
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(matrix(row, 0), 0.0);
  }
  const TMatrixD empty;
  EXPECT_EQ(empty.GetNrows(), 0);
  EXPECT_EQ(empty.GetNcols(), 0);
  EXPECT_THROW(TMatrixD(-1, 2), std::invalid_argument);
}

TEST(TMatrixD, CopiesAreIndependent) {
  TMatrixD matrix(2, 3);
  matrix(1, 2) = 7.5;
  TMatrixD copy = matrix;
  EXPECT_EQ(copy, matrix);
  copy(1, 2) = -1.0;
  copy(0, 0) = 2.0;
  EXPECT_EQ(matrix(1, 2), 7.5);
  EXPECT_EQ(matrix(0, 0), 0.0);

  // Starting at 1 x 1 shows that assignment takes over the dimensions of the source as well as its
  // elements.
  TMatrixD assigned(1, 1);
  assigned = matrix;
  matrix(0, 1) = 3.0;
  EXPECT_EQ(assigned.GetNrows(), 2);
  EXPECT_EQ(assigned.GetNcols(), 3);
  EXPECT_EQ(assigned(0, 1), 0.0);
  // Row-major storage: element (1, 2) of a 2 x 3 matrix is the sixth.
  EXPECT_EQ(assigned.GetMatrixArray()[5], 7.5);
}

TEST(TMatrixD, AccessOutsideTheMatrixThrows) {
  TMatrixD matrix(4, 4);
  const TMatrixD& constant = matrix;
  // Row and column need separate checks: in a 4 x 4 row-major matrix (0, 4) works out to offset 4,
  // which lies inside the storage but belongs to (1, 0).
  for (const auto& [row, col] : {std::pair{-1, 0}, {0, -1}, {4, 0}, {0, 4}, {4, 4}}) {
    EXPECT_THROW(matrix(row, col), std::out_of_range) << row << ", " << col;
    EXPECT_THROW(constant(row, col), std::out_of_range) << row << ", " << col;
  }
  EXPECT_NO_THROW(matrix(3, 3));
}

TEST(TMatrixD, MovedFromMatrixIsEmpty) {
  // Dimensions left behind without their elements would pass the bounds
  // check and index storage that is gone.
  TMatrixD matrix(2, 3);
  matrix(1, 2) = 7.5;
  TMatrixD moved(std::move(matrix));
  EXPECT_EQ(moved(1, 2), 7.5);
  TMatrixD assigned(1, 1);
  assigned = std::move(moved);
  EXPECT_EQ(assigned.GetNrows(), 2);
  EXPECT_EQ(assigned(1, 2), 7.5);
  // One was emptied by move construction and the other by move assignment; both must end as 0 x 0.
  for (const TMatrixD* left : {&matrix, &moved}) {
    EXPECT_EQ(left->GetNrows(), 0);
    EXPECT_EQ(left->GetNcols(), 0);
    EXPECT_THROW((*left)(0, 0), std::out_of_range);
  }
  TMatrixD& same = assigned;
  assigned = std::move(same);  // self-move keeps the matrix
  EXPECT_EQ(assigned.GetNoElements(), 6);
  EXPECT_EQ(assigned(1, 2), 7.5);
}

TEST(TVector3, ReadsAndWritesItsComponents) {
  TVector3 vector(1.0, -2.0, 3.5);
  EXPECT_EQ(vector.x(), 1.0);
  EXPECT_EQ(vector.Y(), -2.0);
  EXPECT_EQ(vector.z(), vector.Z());
  TVector3 copy = vector;
  copy.SetXYZ(0.0, 0.0, 1.0);
  // Only x changes, so (0, 0, 1) becomes (4, 0, 1).
  copy.SetX(4.0);
  EXPECT_EQ(copy, TVector3(4.0, 0.0, 1.0));
  EXPECT_NE(copy, vector);
  EXPECT_EQ(TVector3(), TVector3(0.0, 0.0, 0.0));
}

}  // namespace
