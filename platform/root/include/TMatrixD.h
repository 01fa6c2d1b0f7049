/*
 * Names the Double_t instantiation of TMatrixT, whose bounds checks apply unchanged.
 */
#ifndef ROOT_TMatrixD
#define ROOT_TMatrixD

#include "TMatrixT.h"

typedef TMatrixT<Double_t> TMatrixD;

#endif
