import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { MainView } from "./MainView";
import { prestartDeflatersWhenIdle } from "./xlsx/deflate-pool";
import "./index.css";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <MainView />
  </StrictMode>,
);

prestartDeflatersWhenIdle();
