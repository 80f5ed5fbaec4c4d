#pragma once
// Stand-in for the utility-plugin interfaces: the utility object that the host opens in
// its utility panel, and the panel itself.

#include "max.h"

// The utility panel, as the utility object sees it.
class IUtil {
 public:
  virtual void CloseUtility() = 0;

 protected:
  ~IUtil() = default;
};

// A utility: the host calls BeginEditParams when the user opens it in the panel and
// EndEditParams, then DeleteThis, when the user closes it.
class UtilityObj {
 public:
  virtual void BeginEditParams(Interface* ip, IUtil* iu) = 0;
  virtual void EndEditParams(Interface* ip, IUtil* iu) = 0;
  virtual void SelectionSetChanged(Interface* ip, IUtil* iu) { (void)ip, (void)iu; }
  virtual void DeleteThis() = 0;
  virtual void SetStartupParam(TSTR param) { (void)param; }

 protected:
  ~UtilityObj() = default;
};
