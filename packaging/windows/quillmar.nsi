; The Windows installer of Quillmar: a per-user install (no administrator
; rights) into the local programs folder, a Start menu entry and an
; uninstaller. When the Visual C++ runtime that the windows' pages need is
; missing, it offers to fetch Microsoft's redistributable (checked to be
; signed by Microsoft before it runs); without it the install still
; completes.
;   /passive   a progress window and no questions (the updater's mode); the
;              program starts again afterwards, as the logged-on user
;   /quiet     no window at all (also NSIS's own /S)
;   /D=folder  another install folder (last on the command line)
; makensis gets VERSION, STAGE (the folder holding the program files), ICON
; and OUTFILE with -D.

; A 64-bit installer like the program (and Wine runs it without its 32-bit part).
Target amd64-unicode
!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include TextFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillmar"

Name "Quillmar"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\Quillmar"
InstallDirRegKey HKCU "Software\Quillmar" "InstallDir"
SetCompressor /SOLID lzma
ManifestDPIAware true
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Quillmar"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Quillmar installer"
VIAddVersionKey "LegalCopyright" "Quillmar"

Var Passive

; What NSIS cannot do itself (src/hosts/windows/setup_helper/main.cpp): it runs from the
; installer's temporary folder and is not installed.
!define HELPER "$PLUGINSDIR\quillmar-setup-helper.exe"
!macro UNPACK_HELPER
  InitPluginsDir
  SetOutPath "$PLUGINSDIR"
  File "${STAGE}/quillmar-setup-helper.exe"
!macroend

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillmar.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  StrCpy $Passive 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/passive" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/quiet" $R1
  ${IfNot} ${Errors}
    SetSilent silent
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The program's files are in use while it runs: an update waits up to ten
; seconds for the running copy (its single-instance mutex) to end. $R3 is
; 0 afterwards when none runs.
!macro WAIT_FOR_RUNNING_COPY
  StrCpy $R2 0
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "Local\Quillmar-singleton") p .R3'
    ${If} $R3 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p R3)'
    IntOp $R2 $R2 + 1
    ${If} $R2 >= 40
      ${Break}
    ${EndIf}
    Sleep 250
  ${Loop}
!macroend

Function WaitForRunningCopy
  !insertmacro WAIT_FOR_RUNNING_COPY
FunctionEnd

; Before anything is removed: a running program is asked to quit (through
; its quit event, which it lets this user's unelevated processes set) and
; waited for; one that does not end leaves everything as it is.
Function un.onInit
  System::Call 'kernel32::OpenEventW(i 0x0002, i 0, w "Local\Quillmar-quit") p .R3'
  ${If} $R3 P<> 0
    System::Call 'kernel32::SetEvent(p R3)'
    System::Call 'kernel32::CloseHandle(p R3)'
  ${EndIf}
  !insertmacro WAIT_FOR_RUNNING_COPY
  ${If} $R3 P<> 0
    MessageBox MB_OK|MB_ICONSTOP "Quillmar is still running and did not quit when asked, so nothing was removed.$\r$\n$\r$\nQuit Quillmar from its icon in the notification area, then uninstall it again." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

; Microsoft's redistributable, when the runtime is missing and the user
; wants it. Nothing here stops the install.
Function OfferVisualCppRuntime
  ${If} $Passive == 1
  ${OrIf} ${Silent}
    Return
  ${EndIf}
  nsExec::ExecToStack '"${HELPER}" runtime-check'
  Pop $R0
  Pop $R1
  ${TrimNewLines} $R1 $R1
  ${If} $R0 != 1
    Return
  ${EndIf}
  MessageBox MB_YESNO|MB_ICONQUESTION "Quillmar's windows need the Microsoft Visual C++ Redistributable (x64), which this computer lacks ($R1).$\r$\n$\r$\nDownload it from Microsoft and install it now? Its installer asks for administrator rights." IDYES download
  DetailPrint "The Visual C++ Redistributable was not installed: Quillmar's windows stay empty until it is."
  Return
  download:
  DetailPrint "Downloading the Microsoft Visual C++ Redistributable..."
  nsExec::ExecToStack '"${HELPER}" runtime-install "$PLUGINSDIR\vc_redist.x64.exe"'
  Pop $R0
  Pop $R1
  ${TrimNewLines} $R1 $R1
  DetailPrint "$R1"
  ${If} $R0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "$R1$\r$\n$\r$\nQuillmar is installed; its windows stay empty until the Microsoft Visual C++ Redistributable (x64) is installed. Microsoft offers it at https://aka.ms/vs/17/release/vc_redist.x64.exe"
  ${EndIf}
FunctionEnd

; An update's install ended the running program: it starts again, as the
; user who is logged on even when the installer runs elevated.
Function .onInstSuccess
  ${If} $Passive == 1
    nsExec::ExecToStack '"${HELPER}" start-as-user "$INSTDIR\quillmar.exe"'
    Pop $R0
    Pop $R1
  ${EndIf}
FunctionEnd

Section "Quillmar"
  Call WaitForRunningCopy
  !insertmacro UNPACK_HELPER
  SetOutPath "$INSTDIR"
  File "${STAGE}/quillmar.exe"
  File "${STAGE}/quillmar-model-check.exe"
  File "${STAGE}/sherpa-onnx-c-api.dll"
  File "${STAGE}/onnxruntime.dll"
  File "${STAGE}/onnxruntime_providers_shared.dll"
  File "${STAGE}/libwebview.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Quillmar.lnk" "$INSTDIR\quillmar.exe"
  WriteRegStr HKCU "Software\Quillmar" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Quillmar"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quillmar"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillmar.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0
  Call OfferVisualCppRuntime
SectionEnd

Section "Uninstall"
  ; The log-on task would otherwise start a program that is gone. The
  ; user's settings, history and models stay.
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN Quillmar /F'
  Pop $R0
  Delete "$INSTDIR\quillmar.exe"
  Delete "$INSTDIR\quillmar-model-check.exe"
  Delete "$INSTDIR\sherpa-onnx-c-api.dll"
  Delete "$INSTDIR\onnxruntime.dll"
  Delete "$INSTDIR\onnxruntime_providers_shared.dll"
  Delete "$INSTDIR\libwebview.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quillmar.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Quillmar"
SectionEnd
