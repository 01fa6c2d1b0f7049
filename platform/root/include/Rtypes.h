/*
 * Aliases built-in types without creating distinct ones, so overloads on Int_t and int would
 * collide.
 */
#ifndef ROOT_Rtypes
#define ROOT_Rtypes

/// Basic types under ROOT's names.
typedef int Int_t;
typedef unsigned int UInt_t;
typedef double Double_t;
typedef bool Bool_t;
typedef long long Long64_t;
typedef unsigned long long ULong64_t;

constexpr Bool_t kTRUE = true;
constexpr Bool_t kFALSE = false;

#endif
