// TMatrixD and TVector3: plain values.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <utility>

#include "TMatrixD.h"
#include "TVector3.h"

namespace {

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
  // A negative dimension is refused, while the default constructor above gives a valid 0 x 0
  // matrix.
  EXPECT_THROW(TMatrixD(-1, 2), std::invalid_argument);
}

TEST(TMatrixD, CopiesAreIndependent) {
  TMatrixD matrix(2, 3);
  matrix(1, 2) = 7.5;
  TMatrixD copy = matrix;
  EXPECT_EQ(copy, matrix);
  // These writes come after the copy, so a copy that shared its element storage would change
  // `matrix` as well.
  copy(1, 2) = -1.0;
  copy(0, 0) = 2.0;
  EXPECT_EQ(matrix(1, 2), 7.5);
  EXPECT_EQ(matrix(0, 0), 0.0);

  // The target starts as 1 x 1, so the assignment has to bring over the dimensions along with the
  // elements. The write to `matrix` afterwards shows that the two share nothing.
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
  // Every pair has at least one index one step outside the 4 x 4 range, and both the const and the
  // non-const access must refuse it. A check of the flat offset alone would not do: (0, 4) gives 0
  // * 4 + 4 = 4, which is the place of the valid element (1, 0).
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
  // Both sources are read after their move on purpose: `matrix` was emptied by the move
  // constructor, `moved` by the move assignment.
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
  copy.SetX(4.0);
  // SetX replaces x alone, so (0, 0, 1) becomes (4, 0, 1).
  EXPECT_EQ(copy, TVector3(4.0, 0.0, 1.0));
  EXPECT_NE(copy, vector);
  EXPECT_EQ(TVector3(), TVector3(0.0, 0.0, 0.0));
}

// A vector and what ROOT's TVector3 gives for it: magnitudes, angles and the unit vector.
struct Derived {
  TVector3 vector;
  // The lengths are stored squared, and the test takes the roots for Mag and Perp. For (3, 4, 12),
  // perp2 is 9 + 16 = 25 and mag2 is 25 + 144 = 169. Angles are in radians.
  double mag2, perp2, phi, theta, cosTheta;
  TVector3 unit;
};

// GoogleTest prints a parameter through this operator, so a failure shows the components instead
// of raw bytes.
std::ostream& operator<<(std::ostream& stream, const Derived& derived) {
  return stream << "(" << derived.vector.x() << ", " << derived.vector.y() << ", " << derived.vector.z() << ")";
}

class TVector3Derived : public ::testing::TestWithParam<Derived> {};

TEST_P(TVector3Derived, GivesROOTsMagnitudesAnglesAndUnitVector) {
  const Derived& expected = GetParam();
  const TVector3& vector = expected.vector;
  // EXPECT_DOUBLE_EQ allows a difference of four units in the last place and takes 0.0 and -0.0 as
  // equal.
  EXPECT_DOUBLE_EQ(vector.Mag2(), expected.mag2);
  EXPECT_DOUBLE_EQ(vector.Mag(), std::sqrt(expected.mag2));
  EXPECT_DOUBLE_EQ(vector.Perp2(), expected.perp2);
  EXPECT_DOUBLE_EQ(vector.Perp(), std::sqrt(expected.perp2));
  EXPECT_DOUBLE_EQ(vector.Phi(), expected.phi);
  EXPECT_DOUBLE_EQ(vector.Theta(), expected.theta);
  EXPECT_DOUBLE_EQ(vector.CosTheta(), expected.cosTheta);
  const TVector3 unit = vector.Unit();
  EXPECT_DOUBLE_EQ(unit.x(), expected.unit.x());
  EXPECT_DOUBLE_EQ(unit.y(), expected.unit.y());
  EXPECT_DOUBLE_EQ(unit.z(), expected.unit.z());
}

// The arc cosine of -1 is pi: the Phi of (-2, 0, 0) and the Theta of (0, 0, -5) in the cases
// below.
const double kPi = std::acos(-1.0);

// The null vector (also with negative zeros) has Phi and Theta 0, CosTheta 1 and is its own unit vector.
INSTANTIATE_TEST_SUITE_P(
    Vectors, TVector3Derived,
    ::testing::Values(
        Derived{{3.0, 4.0, 12.0}, 169.0, 25.0, std::atan2(4.0, 3.0), std::atan2(5.0, 12.0), 12.0 / 13.0,
                {3.0 / 13.0, 4.0 / 13.0, 12.0 / 13.0}},
        Derived{{0.0, 0.0, 0.0}, 0.0, 0.0, 0.0, 0.0, 1.0, {0.0, 0.0, 0.0}},
        Derived{{-0.0, -0.0, -0.0}, 0.0, 0.0, 0.0, 0.0, 1.0, {0.0, 0.0, 0.0}},
        Derived{{-0.0, 0.0, 2.0}, 4.0, 0.0, 0.0, 0.0, 1.0, {0.0, 0.0, 1.0}},
        Derived{{0.0, 0.0, -5.0}, 25.0, 0.0, 0.0, kPi, -1.0, {0.0, 0.0, -1.0}},
        Derived{{-2.0, 0.0, 0.0}, 4.0, 4.0, kPi, kPi / 2, 0.0, {-1.0, 0.0, 0.0}},
        Derived{{1.0, -1.0, 0.0}, 2.0, 2.0, -kPi / 4, kPi / 2, 0.0,
                {1.0 / std::sqrt(2.0), -1.0 / std::sqrt(2.0), 0.0}}));

}  // namespace
