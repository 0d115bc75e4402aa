; The Windows setup: installs Hushnet for the current user alone (no
; administrator rights), into %LOCALAPPDATA%\Programs\Hushnet unless told
; otherwise, with a Start-menu shortcut, an optional start at sign-in and
; an uninstaller listed among Windows' apps.
;
; Built by tools/make-setup.sh, which passes
;   VERSION      the program's version (CMakeLists.txt)
;   PROGRAM_DIR  the folder holding hushnet.exe, help\ and images\
;   ICON         the program's icon
;   FILES_IN     a generated list of File lines for help\ and images\
;   FILES_OUT    the same files as Delete and RMDir lines
;   OUTFILE      the setup to write
;
; What belongs to the user is never touched, on upgrade or uninstall: the
; settings under HKCU\Software\Larkspire\Hushnet (but for the one switch
; the setup offers, systemProxy) and the filter file
; _hushnet.hff, which by default lies beside hushnet.exe. The uninstaller
; therefore deletes the files it installed by name and the folder only when
; nothing else is left in it.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include WinMessages.nsh
!include Sections.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Hushnet"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SETTINGS_KEY "Software\Larkspire\Hushnet"
; This user's proxy settings, and the copy of the user's own values that a
; running Hushnet keeps while they point at its PAC file.
!define INET_KEY "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
!define SAVED_PROXY_KEY "Software\Larkspire\Hushnet\userProxy"
!define LISTS_KEY "Software\Larkspire\Hushnet\lists"
; The tray menu's Close command: the main window destroys itself on it.
!define IDM_CLOSE 403
; How long a running copy may take to end once asked to close.
!define CLOSE_WAIT_MS 10000

Name "Hushnet"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Hushnet"
; An upgrade goes where the last install went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Hushnet ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Hushnet"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "Larkspire"
VIAddVersionKey "FileDescription" "Hushnet setup"
VIAddVersionKey "LegalCopyright" "Larkspire"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_DIRECTORYPAGE_TEXT_TOP "Hushnet is installed for you alone and needs no administrator rights. It keeps hushnet.exe, its help and images folders, and by default your filter rules (_hushnet.hff) in this folder."
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_HEADER_TEXT "Choose Options"
!define MUI_PAGE_HEADER_SUBTEXT "Choose whether Hushnet starts when you sign in, serves your browsers and blocks ads."
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_COMPONENTSPAGE_TEXT_TOP "Hushnet lives in the notification area next to the clock. It can start by itself each time you sign in to Windows."
!define MUI_COMPONENTSPAGE_TEXT_COMPLIST "Install:"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Hushnet is installed"
!define MUI_FINISHPAGE_TEXT "Once Hushnet runs, its icon appears in the notification area, and your browsers use it while it runs (unless you unticked that choice: then point a browser at http://127.0.0.1:8080/hushnet.pac). Right-click the icon for the settings and for Help."
!define MUI_FINISHPAGE_RUN "$INSTDIR\hushnet.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Run Hushnet now"
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "Hushnet will be removed from the folder below. Your settings and your filter rules (_hushnet.hff) are kept."
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Closes every running Hushnet as its tray menu's Close does: finds the main
; window by its class and sends it the Close command, then waits for the
; process to end (the window goes first; the program file stays in use until
; the process is gone). A copy that does not end in time is reported, and the
; user may close it by hand and retry or stop; silent mode stops with exit
; code 2.
!macro CLOSE_RUNNING_HUSHNET un
Function ${un}closeRunningHushnet
  StrCpy $R0 0                    ; copies asked to close
  ${Do}
    FindWindow $0 "Hushnet"
    ${If} $0 = 0
      ${Break}
    ${EndIf}
    ${If} $R0 >= 16
      ; Windows that keep coming back: treat as not closing.
      StrCpy $3 1
    ${Else}
      IntOp $R0 $R0 + 1
      DetailPrint "Closing the running Hushnet"
      System::Call 'user32::GetWindowThreadProcessId(p r0, *i .r1) i'
      ; SYNCHRONIZE: enough to wait for the process.
      System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i r1) p .r2'
      SendMessage $0 ${WM_COMMAND} ${IDM_CLOSE} 0 /TIMEOUT=5000
      ${If} $2 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r2, i ${CLOSE_WAIT_MS}) i .r3'
        System::Call 'kernel32::CloseHandle(p r2)'
      ${Else}
        ; No handle to wait on: wait for the window to go instead.
        StrCpy $3 1
        StrCpy $4 0
        wait_window:
          IsWindow $0 0 window_gone
          IntCmp $4 ${CLOSE_WAIT_MS} window_waited 0 window_waited
          Sleep 100
          IntOp $4 $4 + 100
          Goto wait_window
        window_gone:
          StrCpy $3 0
        window_waited:
      ${EndIf}
    ${EndIf}
    ${If} $3 <> 0
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Hushnet is running and did not close in time.$\r$\n$\r$\nClose it from its tray icon (right-click the icon, then Close) and press Retry, or press Cancel to stop." /SD IDCANCEL IDRETRY retry
      DetailPrint "Hushnet is still running and did not close; nothing was changed."
      SetErrorLevel 2
      Abort
      retry:
      StrCpy $R0 0
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING_HUSHNET ""
!insertmacro CLOSE_RUNNING_HUSHNET "un."

Section "Hushnet and its Start-menu shortcut" SecProgram
  SectionIn RO
  Call closeRunningHushnet

  SetOutPath "$INSTDIR"
  ; A copy still in use (one this setup could not close) is reported rather
  ; than left half replaced.
  SetOverwrite try
  ClearErrors
  File "${PROGRAM_DIR}/hushnet.exe"
  ${If} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\hushnet.exe could not be replaced: it is in use. Close Hushnet and run the setup again." /SD IDOK
    DetailPrint "hushnet.exe could not be replaced; it is in use."
    SetErrorLevel 2
    Abort
  ${EndIf}
  SetOverwrite on
  !include "${FILES_IN}"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Hushnet.lnk" "$INSTDIR\hushnet.exe" "" "$INSTDIR\hushnet.exe" 0

  ; Written again by the sign-in section when it is chosen, so that
  ; unticking it on an upgrade takes the start at sign-in away.
  DeleteRegValue HKCU "${RUN_KEY}" "Hushnet"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Hushnet"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Larkspire"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\hushnet.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Start Hushnet when I sign in" SecStartup
  WriteRegStr HKCU "${RUN_KEY}" "Hushnet" '"$INSTDIR\hushnet.exe"'
SectionEnd

; Hushnet's systemProxy switch: while it runs, this user's proxy settings
; (which Chromium, Edge and Firefox follow) point at its PAC file.
Section "Use Hushnet for my browsers" SecSystemProxy
SectionEnd

Section "-systemProxy"
  ${If} ${SectionIsSelected} ${SecSystemProxy}
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "systemProxy" 1
  ${Else}
    WriteRegDWORD HKCU "${SETTINGS_KEY}" "systemProxy" 0
  ${EndIf}
SectionEnd

; Puts back this user's proxy values as Hushnet kept them (a value missing
; from the copy was missing before); without a complete copy, only removes
; an AutoConfigURL that is Hushnet's own address (one left by a run that
; ended without Close). Then tells running programs.
!macro RESTORE_TEXT name
  ClearErrors
  ReadRegStr $1 HKCU "${SAVED_PROXY_KEY}" "${name}"
  ${If} ${Errors}
    DeleteRegValue HKCU "${INET_KEY}" "${name}"
  ${Else}
    WriteRegStr HKCU "${INET_KEY}" "${name}" $1
  ${EndIf}
!macroend
Function un.restoreUserProxy
  ClearErrors
  ReadRegDWORD $0 HKCU "${SAVED_PROXY_KEY}" "saved"
  ${If} $0 = 1
    !insertmacro RESTORE_TEXT "AutoConfigURL"
    !insertmacro RESTORE_TEXT "ProxyServer"
    !insertmacro RESTORE_TEXT "ProxyOverride"
    ClearErrors
    ReadRegDWORD $1 HKCU "${SAVED_PROXY_KEY}" "ProxyEnable"
    ${If} ${Errors}
      DeleteRegValue HKCU "${INET_KEY}" "ProxyEnable"
    ${Else}
      WriteRegDWORD HKCU "${INET_KEY}" "ProxyEnable" $1
    ${EndIf}
    DetailPrint "Your proxy settings are as they were before Hushnet"
  ${Else}
    ReadRegStr $1 HKCU "${INET_KEY}" "AutoConfigURL"
    StrCpy $2 $1 17
    StrCpy $3 $1 "" -12
    ${If} $2 == "http://127.0.0.1:"
    ${AndIf} $3 == "/hushnet.pac"
      DeleteRegValue HKCU "${INET_KEY}" "AutoConfigURL"
    ${EndIf}
  ${EndIf}
  DeleteRegKey HKCU "${SAVED_PROXY_KEY}"
  ; INTERNET_OPTION_SETTINGS_CHANGED (39), then INTERNET_OPTION_REFRESH (37).
  System::Call 'wininet::InternetSetOptionW(p 0, i 39, p 0, i 0) i'
  System::Call 'wininet::InternetSetOptionW(p 0, i 37, p 0, i 0) i'
FunctionEnd

; One block list subscribed by its short name, which the program knows the
; address of; it fetches the list at its next start and keeps the copy in
; the lists folder beside it.
!macro SUBSCRIBE N NAME
  WriteRegStr HKCU "${LISTS_KEY}\${N}" "name" "${NAME}"
  WriteRegStr HKCU "${LISTS_KEY}\${N}" "source" "${NAME}"
  WriteRegStr HKCU "${LISTS_KEY}\${N}" "file" "${NAME}.txt"
!macroend

; Only when no lists are stored yet: an upgrade keeps the user's own
; choice of lists, none included.
Section "Block ads and trackers (EasyList, EasyPrivacy)" SecLists
  ClearErrors
  EnumRegKey $0 HKCU "${LISTS_KEY}" 0
  ${If} ${Errors}
    !insertmacro SUBSCRIBE 1 "easylist"
    !insertmacro SUBSCRIBE 2 "easyprivacy"
  ${EndIf}
SectionEnd

Function .onInit
  ; /NOLISTS (for scripted installs) leaves the block lists out.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOLISTS" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SecLists} 0
  ${EndIf}
  ; On an upgrade the sign-in choice starts as the user left it.
  ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
    ClearErrors
    ReadRegStr $1 HKCU "${RUN_KEY}" "Hushnet"
    ${If} ${Errors}
      SectionSetFlags ${SecStartup} 0
    ${EndIf}
  ${EndIf}
  ; So does the browsers choice, once Hushnet's switch is stored as off.
  ClearErrors
  ReadRegDWORD $1 HKCU "${SETTINGS_KEY}" "systemProxy"
  ${IfNot} ${Errors}
  ${AndIf} $1 = 0
    SectionSetFlags ${SecSystemProxy} 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.closeRunningHushnet
  ; A Hushnet that closed has put them back already; one that ended
  ; without Close left its copy.
  Call un.restoreUserProxy

  Delete "$INSTDIR\hushnet.exe"
  !include "${FILES_OUT}"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: the user's _hushnet.hff (and its .bak) keep it.
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Hushnet.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Hushnet"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
