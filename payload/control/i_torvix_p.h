// The Torvix Player control's identities and its dispatch interface ITorvixP, shared by the server and its tests.
// Interface declaration only; objects implementing it keep their own state and thread rules.
#pragma once

#include <oaidl.h>
#include <windows.h>

// {5C20D7A6-94E2-11D2-B1F3-0060970C2E17}
inline const CLSID CLSID_TorvixPlayer = {0x5C20D7A6, 0x94E2, 0x11D2, {0xB1, 0xF3, 0x00, 0x60, 0x97, 0x0C, 0x2E, 0x17}};
// {5C20D7A5-94E2-11D2-B1F3-0060970C2E17}
inline const IID IID_ITorvixP = {0x5C20D7A5, 0x94E2, 0x11D2, {0xB1, 0xF3, 0x00, 0x60, 0x97, 0x0C, 0x2E, 0x17}};

constexpr char kTorvixPlayerClsidText[] = "{5C20D7A6-94E2-11D2-B1F3-0060970C2E17}";
constexpr char kTorvixPlayerProgId[] = "Brannic.Torvix Player.1";
constexpr char kTorvixPlayerIndependentProgId[] = "Brannic.Torvix Player";
constexpr char kTorvixPlayerName[] = "Torvix Player";

// Dispatch ids of ITorvixP's members.
constexpr DISPID kDispIdVersion = 1;

struct ITorvixP : public IDispatch {
  // Property "Version" (read-only): the control's version as "a.b.c.d". The caller frees the string.
  virtual HRESULT STDMETHODCALLTYPE get_Version(BSTR* version) = 0;
};
