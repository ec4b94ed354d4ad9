import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainView } from "./MainView";
import { prepareExportWhenIdle } from "./xlsx/write";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MainView />
  </StrictMode>,
);

prepareExportWhenIdle();
