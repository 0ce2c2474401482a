// winsock2.h must come before windows.h.
#include <winsock2.h>

#include <windows.h>

#include <exdisp.h>
#include <servprov.h>
#include <shldisp.h>
#include <shlguid.h>
#include <shobjidl.h>

#include <string>

#include "platform/desktop.h"
#include "platform/utf16.h"

namespace kelvra::platform {
namespace {

std::wstring wide(const std::string& utf8) {
  std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (ptr_) ptr_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T** out() { return &ptr_; }
  void** out_void() { return reinterpret_cast<void**>(&ptr_); }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Runs `file` with `parameters` through the shell of the user's desktop (Explorer), so it starts
// with the desktop's unelevated token rather than this elevated process's one.
bool execute_through_desktop(const std::wstring& file, const std::wstring& parameters,
                             std::string& error) {
  HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool started = false;
  {
    ComRef<IShellWindows> windows;
    ComRef<IDispatch> desktop;
    ComRef<IServiceProvider> services;
    ComRef<IShellBrowser> browser;
    ComRef<IShellView> view;
    ComRef<IDispatch> background;
    ComRef<IShellFolderViewDual> folder_view;
    ComRef<IDispatch> application;
    ComRef<IShellDispatch2> shell;
    VARIANT empty;
    VariantInit(&empty);
    long hwnd = 0;
    HRESULT hr = CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER,
                                  IID_IShellWindows, windows.out_void());
    if (SUCCEEDED(hr))
      hr = windows->FindWindowSW(&empty, &empty, SWC_DESKTOP, &hwnd, SWFO_NEEDDISPATCH,
                                 desktop.out());
    if (SUCCEEDED(hr) && !desktop) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = desktop->QueryInterface(IID_IServiceProvider, services.out_void());
    if (SUCCEEDED(hr))
      hr = services->QueryService(SID_STopLevelBrowser, IID_IShellBrowser, browser.out_void());
    if (SUCCEEDED(hr)) hr = browser->QueryActiveShellView(view.out());
    if (SUCCEEDED(hr))
      hr = view->GetItemObject(SVGIO_BACKGROUND, IID_IDispatch, background.out_void());
    if (SUCCEEDED(hr))
      hr = background->QueryInterface(IID_IShellFolderViewDual, folder_view.out_void());
    if (SUCCEEDED(hr)) hr = folder_view->get_Application(application.out());
    if (SUCCEEDED(hr)) hr = application->QueryInterface(IID_IShellDispatch2, shell.out_void());
    if (SUCCEEDED(hr)) {
      BSTR file_text = SysAllocString(file.c_str());
      VARIANT args, folder, operation, show;
      VariantInit(&args);
      VariantInit(&folder);
      VariantInit(&operation);
      VariantInit(&show);
      args.vt = VT_BSTR;
      args.bstrVal = SysAllocString(parameters.c_str());
      operation.vt = VT_BSTR;
      operation.bstrVal = SysAllocString(L"open");
      show.vt = VT_I4;
      show.lVal = SW_SHOWNORMAL;
      hr = shell->ShellExecute(file_text, args, folder, operation, show);
      SysFreeString(file_text);
      VariantClear(&args);
      VariantClear(&operation);
    }
    started = SUCCEEDED(hr);
    if (!started)
      error = "the desktop shell could not start " +
              utf16_to_utf8(std::u16string(file.begin(), file.end()));
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return started;
}

}  // namespace

bool set_exclusive_address_use(uintptr_t native_socket) {
  BOOL on = TRUE;
  return setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                    reinterpret_cast<const char*>(&on), sizeof on) == 0;
}

bool open_app_window(const std::string& url, const std::filesystem::path& profile_folder,
                     std::string& error) {
  std::wstring edge_args = wide("--app=" + url + " --window-size=1280,860 --user-data-dir=\"") +
                           profile_folder.wstring() + L"\"";
  if (execute_through_desktop(L"msedge", edge_args, error)) return true;
  return execute_through_desktop(wide(url), L"", error);
}

}  // namespace kelvra::platform
