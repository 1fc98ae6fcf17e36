// Seams of the Windows window inventory: the table of system calls it makes (tests install fakes that
// list made-up windows and processes, fail, or move the clock) and the UI Automation client interfaces,
// declared here from Microsoft's documentation because mingw's headers carry only the property ids.
#pragma once

#include <windows.h>

#include <ole2.h>

namespace ow {

struct IUIAutomationElement;
struct IUIAutomationTreeWalker;

// Slots the inventory never calls keep their place in the interface's vtable and are named as the
// documentation names them; they take no arguments here and answer E_NOTIMPL when a fake is asked.
#define OW_UIA_UNUSED(name)                                                                                  \
    virtual HRESULT STDMETHODCALLTYPE name() {                                                               \
        return E_NOTIMPL;                                                                                    \
    }

// IUIAutomation, then the six methods IUIAutomation2 adds; the object of class CUIAutomation8.
struct IUIAutomation2 : IUnknown {
    OW_UIA_UNUSED(CompareElements)
    OW_UIA_UNUSED(CompareRuntimeIds)
    OW_UIA_UNUSED(GetRootElement)
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(HWND window, IUIAutomationElement** element) {
        return E_NOTIMPL;
    }
    OW_UIA_UNUSED(ElementFromPoint)
    OW_UIA_UNUSED(GetFocusedElement)
    OW_UIA_UNUSED(GetRootElementBuildCache)
    OW_UIA_UNUSED(ElementFromHandleBuildCache)
    OW_UIA_UNUSED(ElementFromPointBuildCache)
    OW_UIA_UNUSED(GetFocusedElementBuildCache)
    OW_UIA_UNUSED(CreateTreeWalker)
    OW_UIA_UNUSED(get_ControlViewWalker)
    OW_UIA_UNUSED(get_ContentViewWalker)
    virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(IUIAutomationTreeWalker** walker) {
        return E_NOTIMPL;
    }
    OW_UIA_UNUSED(get_RawViewCondition)
    OW_UIA_UNUSED(get_ControlViewCondition)
    OW_UIA_UNUSED(get_ContentViewCondition)
    OW_UIA_UNUSED(CreateCacheRequest)
    OW_UIA_UNUSED(CreateTrueCondition)
    OW_UIA_UNUSED(CreateFalseCondition)
    OW_UIA_UNUSED(CreatePropertyCondition)
    OW_UIA_UNUSED(CreatePropertyConditionEx)
    OW_UIA_UNUSED(CreateAndCondition)
    OW_UIA_UNUSED(CreateAndConditionFromArray)
    OW_UIA_UNUSED(CreateAndConditionFromNativeArray)
    OW_UIA_UNUSED(CreateOrCondition)
    OW_UIA_UNUSED(CreateOrConditionFromArray)
    OW_UIA_UNUSED(CreateOrConditionFromNativeArray)
    OW_UIA_UNUSED(CreateNotCondition)
    OW_UIA_UNUSED(AddAutomationEventHandler)
    OW_UIA_UNUSED(RemoveAutomationEventHandler)
    OW_UIA_UNUSED(AddPropertyChangedEventHandlerNativeArray)
    OW_UIA_UNUSED(AddPropertyChangedEventHandler)
    OW_UIA_UNUSED(RemovePropertyChangedEventHandler)
    OW_UIA_UNUSED(AddStructureChangedEventHandler)
    OW_UIA_UNUSED(RemoveStructureChangedEventHandler)
    OW_UIA_UNUSED(AddFocusChangedEventHandler)
    OW_UIA_UNUSED(RemoveFocusChangedEventHandler)
    OW_UIA_UNUSED(RemoveAllEventHandlers)
    OW_UIA_UNUSED(IntNativeArrayToSafeArray)
    OW_UIA_UNUSED(IntSafeArrayToNativeArray)
    OW_UIA_UNUSED(RectToVariant)
    OW_UIA_UNUSED(VariantToRect)
    OW_UIA_UNUSED(SafeArrayToRectNativeArray)
    OW_UIA_UNUSED(CreateProxyFactoryEntry)
    OW_UIA_UNUSED(get_ProxyFactoryMapping)
    OW_UIA_UNUSED(GetPropertyProgrammaticName)
    OW_UIA_UNUSED(GetPatternProgrammaticName)
    OW_UIA_UNUSED(PollForPotentialSupportedPatterns)
    OW_UIA_UNUSED(PollForPotentialSupportedProperties)
    OW_UIA_UNUSED(CheckNotSupported)
    OW_UIA_UNUSED(get_ReservedNotSupportedValue)
    OW_UIA_UNUSED(get_ReservedMixedAttributeValue)
    OW_UIA_UNUSED(ElementFromIAccessible)
    OW_UIA_UNUSED(ElementFromIAccessibleBuildCache)
    // IUIAutomation2
    OW_UIA_UNUSED(get_AutoSetFocus)
    virtual HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL autoSetFocus) { return E_NOTIMPL; }
    OW_UIA_UNUSED(get_ConnectionTimeout)
    virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD milliseconds) { return E_NOTIMPL; }
    OW_UIA_UNUSED(get_TransactionTimeout)
    virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD milliseconds) { return E_NOTIMPL; }
};

// The first slots of IUIAutomationElement, up to the one property read the inventory makes.
struct IUIAutomationElement : IUnknown {
    OW_UIA_UNUSED(SetFocus)
    OW_UIA_UNUSED(GetRuntimeId)
    OW_UIA_UNUSED(FindFirst)
    OW_UIA_UNUSED(FindAll)
    OW_UIA_UNUSED(FindFirstBuildCache)
    OW_UIA_UNUSED(FindAllBuildCache)
    OW_UIA_UNUSED(BuildUpdatedCache)
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int propertyId, VARIANT* value) {
        return E_NOTIMPL;
    }
};

// The first slots of IUIAutomationTreeWalker, up to the sibling step.
struct IUIAutomationTreeWalker : IUnknown {
    OW_UIA_UNUSED(GetParentElement)
    virtual HRESULT STDMETHODCALLTYPE GetFirstChildElement(IUIAutomationElement* element,
                                                           IUIAutomationElement** first) {
        return E_NOTIMPL;
    }
    OW_UIA_UNUSED(GetLastChildElement)
    virtual HRESULT STDMETHODCALLTYPE GetNextSiblingElement(IUIAutomationElement* element,
                                                            IUIAutomationElement** next) {
        return E_NOTIMPL;
    }
};

#undef OW_UIA_UNUSED

// CUIAutomation8 {e22ad333-b25f-460c-83d0-0581107395c9} and IUIAutomation2
// {34723aff-0c9d-49d0-9896-7ab52df8cd8a}.
inline constexpr CLSID automationClass = {
    0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
inline constexpr IID automationInterface = {
    0x34723aff, 0x0c9d, 0x49d0, {0x98, 0x96, 0x7a, 0xb5, 0x2d, 0xf8, 0xcd, 0x8a}};

// The calls behind ow_windows_json. The COM entries are bound from ole32.dll and oleaut32.dll at run
// time: sampling is optional, and a system without them must still list windows; a missing one stays
// null and sampling reports COM as unavailable.
struct WindowsSystem {
    decltype(&GetForegroundWindow) foregroundWindow = nullptr;
    decltype(&EnumWindows) enumWindows = nullptr;
    decltype(&EnumChildWindows) enumChildWindows = nullptr;
    decltype(&IsWindowVisible) isWindowVisible = nullptr;
    decltype(&GetWindowThreadProcessId) windowProcess = nullptr;
    decltype(&OpenProcess) openProcess = nullptr;
    decltype(&QueryFullProcessImageNameW) imageName = nullptr;
    decltype(&GetProcessTimes) processTimes = nullptr;
    decltype(&CloseHandle) closeHandle = nullptr;
    decltype(&GetWindowTextW) windowText = nullptr;
    decltype(&GetClassNameW) className = nullptr;
    decltype(&GetWindow) relatedWindow = nullptr;
    decltype(&GetParent) parent = nullptr;
    decltype(&GetTickCount64) tickCount = nullptr;
    decltype(&CoInitializeEx) initializeCOM = nullptr;
    decltype(&CoCreateInstance) createInstance = nullptr;
    decltype(&CoUninitialize) uninitializeCOM = nullptr;
    decltype(&VariantClear) clearVariant = nullptr;

    // The three COM entries and the variant release are all present.
    bool hasCOM() const;
};

// This machine's calls, bound once per process; ole32 and oleaut32 stay loaded for the process's life.
const WindowsSystem& machineWindows();

// Makes later inventories use calls (copied); null restores the machine's. For tests; not for use
// while another thread takes an inventory.
void useWindows(const WindowsSystem* calls);

} // namespace ow
