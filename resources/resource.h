#ifndef SETUP_RESOURCE_H
#define SETUP_RESOURCE_H

/* Dialogs */
#define IDD_OPTIONS                 101
#define IDD_TRANSFER                102

/* Controls of the Setup Options dialog (OK and Cancel are IDOK and IDCANCEL) */
#define IDC_INVERT_SELECTIONS       1005
#define IDC_MEMORY_NEEDED           1013
#define IDC_MEMORY_AVAILABLE        1014
#define IDC_COMPONENTS_GROUP        1015
#define IDC_MEMORY_NEEDED_LABEL     1016
#define IDC_MEMORY_AVAILABLE_LABEL  1017
#define IDC_SERIAL                  1020
#define IDC_COMPONENT_SIZE          1021

/* Controls of the Transfer dialog (Cancel is IDCANCEL) */
#define IDC_FROM_FIELD              1009
#define IDC_TO_FIELD                1010
#define IDC_FROM_LABEL              1018
#define IDC_TO_LABEL                1019

/* Strings */
#define IDS_OPTIONS_CAPTION         11004
#define IDS_SELECT_COMPONENTS       11005
#define IDS_MEMORY_NEEDED           11007
#define IDS_MEMORY_AVAILABLE        11008
#define IDS_INVERT_SELECTIONS       11009
#define IDS_OK                      11010
#define IDS_CANCEL                  11011
#define IDS_TRANSFER_CAPTION        11012
#define IDS_FROM                    11013
#define IDS_TO                      11014
#define IDS_WARNING                 11015
#define IDS_PRESS_RESET             11016
#define IDS_ERROR                   11017
#define IDS_CANNOT_CONNECT          11018
#define IDS_WRONG_VERSION           11019
#define IDS_STORAGE_NOT_ENOUGH      11020
#define IDS_WRONG_LANGUAGE          11021
#define IDS_FILES_NOT_COPIED        11022
#define IDS_COMPONENT_NOT_FOUND     11023
#define IDS_SERIAL                  11025

#endif
