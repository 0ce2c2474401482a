; Kelvra's Windows installer: a per-machine install under Program Files with a Start menu
; shortcut and an entry in Installed apps. The uninstaller offers "Revert all" first and keeps the
; user's data folder unless asked to remove it. scripts/package passes VERSION, KELVRA_EXE, ICON
; and OUTFILE.
;
; Silent uninstall (/S) answers no to both questions; /REVERTALL and /REMOVEDATA answer yes. When
; Revert all ran and did not restore everything, the data folder is kept whatever was asked.

; A 64-bit installer: Kelvra is a 64-bit program (and Wine without its 32-bit part runs it too).
Target amd64-unicode
!include FileFunc.nsh
!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "Kelvra"
!define PUBLISHER "Kelvra"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kelvra"
; How long the uninstaller waits for "Revert all": each restore has its own limit well below it.
!define REVERT_ALL_LIMIT_MS 600000

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
Icon "${ICON}"
UninstallIcon "${ICON}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Kelvra runs with administrator rights: a file put into its folder (a DLL beside kelvra.exe, a
; replaced kelvra.exe) would run with them. Program Files is writable by administrators only; a
; folder chosen elsewhere (/D=) gets the same: administrators and the system own and may change
; it, users may read and run. Well-known SIDs, so the names' language does not matter.
Function RestrictFolder
  StrLen $0 "$PROGRAMFILES64\"
  StrCpy $1 "$INSTDIR\" $0
  ${If} $1 == "$PROGRAMFILES64\"
    Return
  ${EndIf}
  DetailPrint "Restricting $INSTDIR to administrators"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /setowner *S-1-5-32-544 /T /C /Q'
  Pop $0
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r \
    *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /T /C /Q'
  Pop $1
  ${If} $0 != 0
  ${OrIf} $1 != 0
    MessageBox MB_ICONSTOP "Could not restrict $INSTDIR to administrators, so Kelvra was not \
      installed there. Choose a folder under Program Files." /SD IDOK
    Abort
  ${EndIf}
FunctionEnd

Section "Kelvra"
  SetOutPath "$INSTDIR"
  Call RestrictFolder
  File "/oname=kelvra.exe" "${KELVRA_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kelvra.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelvra.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  ${GetParameters} $R0

  ; Kelvra's changes to this PC outlive the program unless they are reverted now.
  ClearErrors
  ${GetOptions} $R0 "/REVERTALL" $R1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION "Run Revert all first? It restores every setting Kelvra \
      changed on this PC." /SD IDNO IDNO keep_changes
  ${EndIf}
  DetailPrint "Reverting Kelvra's changes"
  ; Kelvra prints only when it ends, so nsExec's limit on silence bounds the whole run: a tool
  ; that hangs does not hold the uninstaller forever. What could not be restored is printed to
  ; the details.
  nsExec::ExecToLog /TIMEOUT=${REVERT_ALL_LIMIT_MS} '"$INSTDIR\kelvra.exe" --revert-all'
  Pop $R2
  DetailPrint "Revert all ended with: $R2"
  ; Anything but 0 (a setting not restored, an error, "timeout", "error") leaves settings that
  ; only the data folder's undo journal can still put back.
  ${If} $R2 != "0"
    StrCpy $R3 "keep"
    DetailPrint "Revert all could not restore every setting: your Kelvra data folder is kept"
    MessageBox MB_OK|MB_ICONEXCLAMATION "Revert all could not restore every setting Kelvra \
      changed ($R2). Your Kelvra data folder is kept, whatever you choose next: its undo journal \
      is the only record of your original settings. Install Kelvra again and use Revert all to \
      finish." /SD IDOK
  ${EndIf}
  keep_changes:

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\kelvra.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The data folder (backups of every changed value, benchmark history) belongs to the user.
  StrCmp $R3 "keep" keep_data
  ClearErrors
  ${GetOptions} $R0 "/REMOVEDATA" $R1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION "Also remove your Kelvra data (backups and benchmark \
      history)?" /SD IDNO IDNO keep_data
  ${EndIf}
  SetShellVarContext current
  RMDir /r "$LOCALAPPDATA\${PRODUCT}"
  keep_data:
SectionEnd
