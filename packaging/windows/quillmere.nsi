; The Windows installer: one user's copy of the program under
; %LOCALAPPDATA%\Programs\<product>, with no administrator rights, a Start-menu entry and an
; uninstaller registered under the user's Uninstall key. scripts/package-windows.sh stages the
; files and writes the two lists included below (what the installer lays out, and what the
; uninstaller removes: exactly that, and nothing of the user's settings or outputs).
;
; Defines (makensis -D…): PRODUCT, APP_ID, VERSION, PUBLISHER, OUTFILE, STAGE, INSTALL_LIST,
; UNINSTALL_LIST, optionally COMPRESSOR.
;
; Switches:
;   /S        silent (NSIS's own): no window, no questions
;   /P        passive: the progress window only, no questions; it closes by itself
;   /R        start the program when the installation has succeeded
;   /UPDATE   an update started by the running program, which is ending: its executable is waited
;             for (up to a minute), and the Start-menu entry is left as the user left it
;   /ARGS …   everything after it is handed to the program that /R starts, unchanged
; The switches are read only before /ARGS. The started program is always the installed
; executable, named by its full quoted path, so what follows /ARGS can only be its arguments.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
; COMPRESSOR: lzma (the default, for releases) or zlib (quicker to make, for tests).
!ifndef COMPRESSOR
  !define COMPRESSOR lzma
!endif
SetCompressor /SOLID ${COMPRESSOR}
CRCCheck force

!include LogicLib.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The Evergreen WebView2 Runtime's client id (Microsoft's documented way to find the runtime).
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the installed copy is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} installer"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

Var Passive
Var Restart
Var Update
Var ProgramArgs

Page directory SkipWhenPassive
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; $R0: the part of the command line before /ARGS; sets $Passive, $Restart, $Update.
!macro ReadSwitch NAME VAR
  ClearErrors
  ${GetOptions} $R0 "${NAME}" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == ""
    StrCpy ${VAR} 1
  ${EndIf}
!macroend

Function .onInit
  StrCpy $Passive 0
  StrCpy $Restart 0
  StrCpy $Update 0
  StrCpy $ProgramArgs ""
  ${GetParameters} $R0
  ; Split at the first " /ARGS": the switches before it, the program's arguments after it.
  StrCpy $R0 " $R0"
  ${WordFind} $R0 " /ARGS" "E+1{" $R2
  ${IfNot} ${Errors}
    ${WordFind} $R0 " /ARGS" "+1}" $R3
    ; What follows must be the end or a space, so that "/ARGSX" is no /ARGS.
    StrCpy $R4 $R3 1
    ${If} $R4 == ""
    ${OrIf} $R4 == " "
      StrCpy $R0 $R2
      StrCpy $ProgramArgs $R3 "" 1
    ${EndIf}
  ${EndIf}
  !insertmacro ReadSwitch "/P" $Passive
  !insertmacro ReadSwitch "/R" $Restart
  !insertmacro ReadSwitch "/UPDATE" $Update
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Waits until the program's executable can be written, i.e. no copy of it runs any more: an
; update is started by the running program just before it ends, so with /UPDATE for up to 60 s.
; Then asks (or, with no one to ask, gives up).
Function WaitForProgramToEnd
  IfFileExists "$INSTDIR\quillmere.exe" 0 done
  StrCpy $R5 0
  retry:
    ClearErrors
    FileOpen $R6 "$INSTDIR\quillmere.exe" a
    ${IfNot} ${Errors}
      FileClose $R6
      Goto done
    ${EndIf}
    IntOp $R5 $R5 + 1
    ${If} $Update == 1
    ${AndIf} $R5 < 240
      Sleep 250
      Goto retry
    ${EndIf}
    ${If} $Passive == 1
    ${OrIf} ${Silent}
      DetailPrint "${PRODUCT} is still running; the installation was not made."
      SetErrorLevel 2
      Quit
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
      "${PRODUCT} is running. Quit it from its tray menu, then press Retry." IDRETRY retry
    SetErrorLevel 2
    Quit
  done:
FunctionEnd

; True ($R7 = 1) when the WebView2 Runtime is installed for the machine or for this user.
Function FindWebView2
  StrCpy $R7 0
  ReadRegStr $R8 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R8 == ""
    ReadRegStr $R8 HKLM "SOFTWARE\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R8 == ""
    ReadRegStr $R8 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R8 != ""
  ${AndIf} $R8 != "0.0.0.0"
    StrCpy $R7 1
  ${EndIf}
FunctionEnd

Section "Install"
  Call WaitForProgramToEnd
  ; Over an installed copy (its uninstaller is there and registered for this folder): files of
  ; the earlier version that this one no longer carries go first. These two folders belong to
  ; the program; the uninstaller removes exactly what this version lays out.
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    RMDir /r "$INSTDIR\sidecar"
    RMDir /r "$INSTDIR\node_modules"
  ${EndIf}
  !include "${INSTALL_LIST}"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} $Update == 0
  ${OrIf} ${FileExists} "$SMPROGRAMS\${PRODUCT}.lnk"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quillmere.exe" "" \
      "$INSTDIR\quillmere.exe" 0 SW_SHOWNORMAL "" "${PRODUCT}"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillmere.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0

  Call FindWebView2
  ${If} $R7 == 0
    DetailPrint "The Microsoft Edge WebView2 Runtime is not installed: ${PRODUCT}'s window needs it."
    DetailPrint "Install it from ${WEBVIEW2_DOWNLOAD} (the command line works without it)."
    ${If} $Passive == 0
      MessageBox MB_OK|MB_ICONINFORMATION \
        "${PRODUCT}'s window is drawn by the Microsoft Edge WebView2 Runtime, which this computer does not have.$\r$\n$\r$\nInstall the Evergreen WebView2 Runtime from ${WEBVIEW2_DOWNLOAD}, then start ${PRODUCT}. Its command line (quillmere convert) works without it." \
        /SD IDOK
    ${EndIf}
  ${EndIf}
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    ; CreateProcess without a shell: the executable's path is fixed and quoted.
    Exec '"$INSTDIR\quillmere.exe" $ProgramArgs'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; Start at login, when it was on: the value named after the application identifier.
  DeleteRegValue HKCU "${RUN_KEY}" "${APP_ID}"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !include "${UNINSTALL_LIST}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ; The per-user programs folder, when the installer made it and nothing else lives there.
  RMDir "$LOCALAPPDATA\Programs"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
